// The desktop's browser launcher.
#include "genemanager/oauth2/form.h"
#include "genemanager/oauth2/oauth2.h"
#include "platform/process/process.h"

namespace genemanager {

base::Status OpenBrowserWithXdgOpen(const std::string& url) {
  // The sign-ins check this too; the launcher is the last place a file: URL
  // or an option could still slip through.
  if (!oauth2::IsBrowserAddress(url))
    return base::Error("refusing to open an address that is not http or https");
  return platform::process::OpenUrl(url, {"http", "https"});
}

}  // namespace genemanager
