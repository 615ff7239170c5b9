// Saving a generated image through the native save dialog.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "schemas/base64.h"
#include "serviceWorkbench/lower.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

// Replaces the file, owner read and write, everyone else read.
base::Status WriteFile(const std::string& path, const schemas::Bytes& bytes) {
  // The mode given here counts only when the file is created, and the umask can narrow it. The
  // fchmod after the loop sets 0644 on a new and on an existing file alike.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error(path + ": " + std::strerror(errno));
  std::size_t written = 0;
  // A single write may take fewer bytes than asked, so each round goes on from the count already
  // written.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal arrived before anything was written; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason for the failed write is kept first.
      const int saved = errno;
      ::close(fd);
      return base::Error(path + ": " + std::strerror(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644);
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return base::Error(path + ": " + std::strerror(errno));
  return base::Ok();
}

}  // namespace

// An unknown or empty type falls back to PNG, so the dialog has an extension and a filter to offer
// in every case.
ImageFileType ImageFileTypeFor(const std::string& mime_type) {
  const std::string mime = Lower(base::TrimSpace(mime_type));
  if (mime == "image/gif") return {".gif", {"GIF Images", {"*.gif"}}};
  if (mime == "image/jpeg" || mime == "image/jpg")
    return {".jpg", {"JPEG Images", {"*.jpg", "*.jpeg"}}};
  if (mime == "image/webp") return {".webp", {"WebP Images", {"*.webp"}}};
  if (mime == "image/svg+xml") return {".svg", {"SVG Images", {"*.svg"}}};
  return {".png", {"PNG Images", {"*.png"}}};
}

base::Status WorkbenchService::SaveImage(const std::string& base64_data,
                                         const std::string& mime_type) {
  servicekit::AppHandle* app = dialogs_.app();
  if (app == nullptr) return base::Error("application not available");
  const std::string_view data = base::TrimSpace(base64_data);
  if (data.empty()) return base::Error("no image data provided");
  const ImageFileType type = ImageFileTypeFor(mime_type);
  auto chosen = app->SaveFileDialog({.title = "Save image",
                                     .file_name = "image" + type.extension,
                                     .filters = {type.filter, {"All Files", {"*.*"}}}});
  if (!chosen.ok()) return base::Error::Wrap("save dialog failed", std::move(chosen).error());
  std::string path(base::TrimSpace(*chosen));
  // An empty answer means the person cancelled, which is a success with nothing written.
  if (path.empty()) return base::Ok();
  // Looks for a dot in the last path component alone: "/with.dot/name" still gets ".jpg" for a
  // JPEG, while "photo.png" keeps its name whatever the image type.
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  if (last.find('.') == std::string_view::npos) path += type.extension;
  // Decoded before the file is opened, because opening empties an existing file; bad data
  // therefore leaves the chosen file as it was.
  auto bytes = schemas::DecodeBase64(data);
  if (!bytes.ok())
    return base::Error::Wrap("failed to decode image data", std::move(bytes).error());
  if (auto written = WriteFile(path, *bytes); !written.ok())
    return base::Error::Wrap("failed to write image", std::move(written).error());
  return base::Ok();
}

}  // namespace serviceWorkbench
