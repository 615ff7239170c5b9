// Converts documents with the readers, for the comparison in bench/docreaders/run
// and for looking at a reader's output by hand.
//   docreader_convert FILE              the Markdown of FILE
//   docreader_convert --time N FILE...  seconds per conversion of each file (best of N),
//                                        and the error of a file that fails
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "docreader/docreader.h"

namespace {

std::string Extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ""
                                                                                 : path.substr(dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    auto markdown = docreader::Convert(base::Background(), argv[1]);
    if (!markdown.ok()) {
      std::cerr << markdown.error().message() << "\n";
      return 1;
    }
    std::cout << *markdown << "\n";
    return 0;
  }
  if (argc < 4 || std::string(argv[1]) != "--time") {
    std::cerr << "usage: docreader_convert FILE | --time N FILE...\n";
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), {});
    const docreader::Reader* reader = docreader::Lookup(Extension(argv[i]));
    if (reader == nullptr) {
      std::cerr << argv[i] << ": no reader\n";
      return 1;
    }
    double best = 1e9;
    std::string error;
    for (int r = 0; r < rounds; ++r) {
      std::istringstream in(data);
      const auto start = std::chrono::steady_clock::now();
      auto markdown = reader->ReadToMarkdown(in);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      // How fast a hostile file is refused counts as much as how fast a good one converts.
      if (!markdown.ok()) error = markdown.error().message();
      best = std::min(best, took.count());
    }
    std::printf("%s %.6f%s\n", argv[i], best, error.empty() ? "" : (" (" + error + ")").c_str());
  }
  return 0;
}
