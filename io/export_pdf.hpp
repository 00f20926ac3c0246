// PDF files of exported tabs. The raster form (one page per tab, each page one RGB image) is
// written byte by byte by our own writer; the vector form draws the export documents on cairo's
// PDF surface, so text stays selectable for print.
#pragma once

#include "io/local_time.hpp"

#include <optional>
#include <span>
#include <string>

namespace lumbra {

/// One page of a raster PDF: an 8-bit RGB image, DEFLATE-compressed (zlib format) or raw.
struct PdfImagePage {
  int width = 0, height = 0; // pixels
  int dpi = 96;              // page size in points = pixels × 72 / dpi
  std::string data;
  bool deflated = true;
};

/// A page from rows of 8-bit RGB pixels (width × height × 3 bytes, top row first), compressed;
/// stored raw when compression fails.
[[nodiscard]] PdfImagePage pdfImagePage(int width, int height, int dpi, std::string rgb);

struct PdfInfo {
  std::optional<std::string> title; // UTF-8; written as UTF-16BE
  LocalTime created;
};

/// The PDF 1.4 file: catalog, page tree, information dictionary, then image, content and page
/// objects per page, the cross-reference table and the trailer. Throws `Error` "PDF needs at
/// least one page" without pages.
[[nodiscard]] std::string writeImagePdf(std::span<const PdfImagePage> pages, const PdfInfo& info);

/// The text as a PDF hexadecimal string of UTF-16BE with the byte-order mark: "<FEFF...>".
[[nodiscard]] std::string pdfHexText(std::string_view utf8);

} // namespace lumbra
