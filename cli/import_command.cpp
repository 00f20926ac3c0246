/*
 * Runs `lumbra import`, which reads Mermaid text from a file or standard input ("-"), builds a new
 * workspace with that single tab, serialises it and writes it to a file or standard output ("-").
 * readInput, mermaidWorkspace and isMermaidName are also used by the render and export commands.
 * Argument problems return 2 and read, parse or write failures return 1.
 */
#include "cli/import_command.hpp"

#include "io/mermaid_import.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <iostream>
#include <iterator>
#include <string>

namespace lumbra::cli {

namespace {

constexpr std::string_view kUsage = "Usage: lumbra import FILE.mmd -o OUT.lumbra\n"
                                    "  FILE     Mermaid flowchart text; - reads standard input\n"
                                    "  -o OUT   the workspace to write; - writes standard output\n";

int usage(std::string_view problem) {
  std::cerr << "lumbra import: " << problem << "\n\n" << kUsage;
  return 2;
}

} // namespace

// A "-" argument reads standard input to its end. bad() marks a failed read, while plain end of
// input leaves it clear.
std::string readInput(std::string_view file) {
  if (file != "-") return readWholeFile(std::string(file));
  std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) throw Error("Could not read standard input.");
  return text;
}

Workspace mermaidWorkspace(std::string_view text) {
  // One fresh id serves as both the active tab id and the tab's own id, so the single tab is the
  // active one.
  const std::string tabId = newId("tab");
  return Workspace{tabId, {Tab{tabId, mermaid::mermaidDiagram(text)}}};
}

// The test is case-sensitive: "flow.MMD" is not taken for Mermaid text.
bool isMermaidName(std::string_view file) { return file.ends_with(".mmd") || file.ends_with(".mermaid"); }

int runImport(std::span<const std::string_view> args) {
  std::string_view file, out;
  bool haveFile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) return usage("-o needs a file name");
      out = args[++i];
    } else if (a.starts_with('-') && a != "-") {
      return usage("unknown option " + std::string(a));
    } else if (haveFile) {
      return usage("import takes one FILE");
    } else {
      file = a;
      // haveFile, not `file.empty()`, records that FILE was given, so a second FILE is refused
      // even after an empty first one.
      haveFile = true;
    }
  }
  if (!haveFile) return usage("import needs a FILE (or - for standard input)");
  if (out.empty()) return usage("import needs -o OUT.lumbra");
  const std::string name = file == "-" ? "standard input" : std::string(file);
  std::string text;
  try {
    text = readInput(file);
  } catch (const Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::string written;
  try {
    // Parse and serialise errors are prefixed with the input's name ("standard input" for "-");
    // read and write errors are printed as they come.
    written = serializeWorkspace(mermaidWorkspace(text));
  } catch (const Error& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
  if (out == "-") {
    std::cout << written;
    // Writing to standard output returns 1 when the stream has failed.
    return std::cout.good() ? 0 : 1;
  }
  try {
    writeFileAtomically(std::string(out), written);
  } catch (const Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace lumbra::cli
