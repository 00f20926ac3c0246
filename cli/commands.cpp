/*
 * Holds the command-line pieces shared by the programs: process setup, a guard that turns escaped
 * exceptions into exit status 1, the help text, and the validate and fmt subcommands. Both
 * subcommands read a whole file and parse it with readWorkspaceText under documentContext(), so
 * text shapes are measured the same way in each. Argument mistakes go through usage(), which
 * prints the problem and the help and returns 2. A file that fails to read or parse prints its
 * error and sets status 1. Other exception types leave these functions and are left to runGuarded
 * when the caller wraps them in it.
 */
#include "cli/commands.hpp"

#include "geometry/text_engine.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <csignal>
#include <iostream>
#include <malloc.h>
#include <new>
#include <string>

namespace lumbra::cli {

namespace {

// Prints the problem, a blank line and then the full help, and returns 2. Callers can therefore
// write `return usage(...)`.
int usage(std::string_view problem) {
  std::cerr << "lumbra: " << problem << "\n\n" << helpText();
  return 2;
}

} // namespace

// Pairs the text engine's measurer with a default-built second member. Every read and write in
// this file takes its context from here.
ModelContext documentContext() { return ModelContext{textEngineMeasurer(), {}}; }

std::string_view helpText() {
  return "Usage:\n"
         "  lumbra [FILE]               open the editor window (and FILE in it)\n"
         "  lumbra serve [--port N] [--open] [FILE]\n"
         "                              serve the editor on 127.0.0.1 for a browser; FILE is\n"
         "                              opened and saved back to its path\n"
         "  lumbra validate FILE...     check .lumbra files; prints \"FILE: ok\" for each valid one\n"
         "  lumbra fmt [-w] FILE        print the file in canonical form (-w: rewrite it in place)\n"
         "  lumbra render FILE [--tab N] [--theme light|dark] [--scale S] -o OUT.svg|OUT.png\n"
         "                              draw a tab of the file as the canvas shows it\n"
         "  lumbra export FILE -o OUT [--format png|jpg|webp|svg|pdf|gif|zip] [--tab N | --all-tabs]\n"
         "                [--scale S] [--padding P] [--theme light|dark]\n"
         "                [--background paper|transparent|white|COLOR] [--quality Q] [--embed-source] "
         "[--vector]\n"
         "                              export a tab (or every tab) as an image, PDF, GIF or ZIP\n"
         "  lumbra import FILE.mmd -o OUT.lumbra\n"
         "                              Mermaid flowchart text as a new workspace (- : standard input)\n"
         "  lumbra --version            print the version\n"
         "  lumbra --help               print this help\n"
         "\n"
         "Exit status: 0 success, 1 bad input, 2 usage error.\n";
}

void prepareProcess() {
  // With SIGXFSZ ignored, a write past the file-size limit fails with an error return (EFBIG)
  // instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Reading a large workspace builds its values and records on several threads. Each thread's heap
  // would otherwise be extended one page (and one system call) at a time, some 30,000 calls for a
  // 50,000-shape workspace; with this padding each heap is mapped whole when it is made. Memory
  // is still only used where it is written.
  mallopt(M_TOP_PAD, 64 << 20);
}

// A normal return from run is passed through unchanged. Every caught exception gives 1. bad_alloc
// must be caught before std::exception because it derives from it; in the other order the
// out-of-memory text would never print.
int runGuarded(std::string_view command, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::cerr << "lumbra " << command << ": " << outOfMemoryText << "\n";
  } catch (const std::exception& e) {
    std::cerr << "lumbra " << command << ": unexpected failure: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "lumbra " << command << ": unexpected failure\n";
  }
  return 1;
}

// Checks each file on its own. Once any file fails the status stays 1, but later files are still
// checked: for "a b" with a bad, a prints its error, b prints "ok", and the exit status is 1.
int runValidate(std::span<const std::string_view> args) {
  if (args.empty()) return usage("validate needs at least one FILE");
  int status = 0;
  for (auto file : args) {
    try {
      (void)readWorkspaceText(readWholeFile(std::string(file)), documentContext());
      std::cout << file << ": ok\n";
    } catch (const Error& e) {
      std::cerr << file << ": " << e.what() << "\n";
      status = 1;
    } catch (const std::bad_alloc&) {
      // The next file may be fine: only this one is given up.
      std::cerr << file << ": " << outOfMemoryText << "\n";
      status = 1;
    }
  }
  return status;
}

int runFmt(std::span<const std::string_view> args) {
  bool inPlace = false;
  std::string_view file;
  for (auto arg : args) {
    // "-w" may come before or after the file, and more than once. A bare "-" is not taken as an
    // option, so it is accepted as the FILE.
    if (arg == "-w")
      inPlace = true;
    else if (arg.starts_with('-') && arg != "-")
      return usage("unknown option " + std::string(arg));
    else if (!file.empty())
      return usage("fmt takes one FILE");
    else
      file = arg;
  }
  if (file.empty()) return usage("fmt needs a FILE");
  std::string text;
  try {
    const ModelContext context = documentContext();
    // The same context is used both to read and to serialise, so the output is the canonical form
    // under the same measurer.
    text = serializeWorkspace(readWorkspaceText(readWholeFile(std::string(file)), context), context);
  } catch (const Error& e) {
    std::cerr << file << ": " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << file << ": " << outOfMemoryText << "\n";
    return 1;
  }
  // Without -w the text goes to standard output. With -w the file is written only after reading
  // and serialising succeeded, so a parse error never reaches the write.
  if (!inPlace) {
    std::cout << text;
    return 0;
  }
  try {
    // Only Error is caught here; a bad_alloc during the write propagates to the caller.
    writeFileAtomically(std::string(file), text);
  } catch (const Error& e) {
    std::cerr << file << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace lumbra::cli
