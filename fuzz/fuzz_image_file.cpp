// Feeds arbitrary bytes as a picture file: decoding must give a consistent bitmap or nothing,
// and preparing the file for a diagram must give a data URL or fail with an Error.
#include "model/error.hpp"
#include "persistence/image_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto bitmap = decodeBitmap(bytes);
  if (bitmap) {
    if (bitmap->width <= 0 || bitmap->height <= 0) std::abort();
    if (bitmap->rgba.size() != std::size_t(bitmap->width) * std::size_t(bitmap->height) * 4) std::abort();
    // Scaling and re-encoding large pictures is slow without telling more; the decoder's own size
    // limit is what matters for them.
    if (std::size_t(bitmap->width) * std::size_t(bitmap->height) > 1'000'000) return 0;
  }
  try {
    const PreparedImage prepared = prepareImageFile(ImageFile{"picture", "", bytes});
    if (prepared.width <= 0 || prepared.height <= 0 || !prepared.dataUrl.starts_with("data:")) std::abort();
  } catch (const Error&) {
  }
  return 0;
}
