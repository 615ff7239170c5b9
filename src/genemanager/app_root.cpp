#include <mutex>
#include <string>

#include "genemanager/register_gene.h"

// Apart from registration, so that a program that only asks where the data spaces lie
// does not link the gene runtime and the WebAssembly engine with it.
namespace genemanager {
namespace {

std::mutex& RootDirLock() {
  static std::mutex lock;
  return lock;
}

std::string& RootDir() {
  static std::string dir;
  return dir;
}

}  // namespace

void SetAppRootDir(std::string dir) {
  std::lock_guard lock(RootDirLock());
  RootDir() = std::move(dir);
}

std::string AppRootDir() {
  std::lock_guard lock(RootDirLock());
  return RootDir();
}

}  // namespace genemanager
