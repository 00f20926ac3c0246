// Feeds arbitrary bytes to the reader of sources embedded in PNG and SVG files (Open and image
// paste take such files from anywhere). It must never crash or read out of bounds; a source it
// finds must be text that the PNG writer can carry and read back unchanged.
#include "io/export_source.hpp"
#include "io/png_chunks.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto source = readEmbeddedSource(bytes);
  if (!source) return 0;
  // What was found travels through a PNG of our own unchanged.
  const std::string png = std::string(kPngSignature) + pngChunk("IHDR", std::string(13, '\0')) +
                          pngSourceChunk(*source) + pngChunk("IEND", "");
  if (readPngSource(png) != source) std::abort();
  return 0;
}
