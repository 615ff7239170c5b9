/*
 * Writes the HTML that ends a sign-in in the browser. The success and error pages fill one
 * template, Card, with their own colours, badge and body, while the relay page is a fixed document
 * whose script moves a token from the fragment into a query. Each writer sends one complete
 * response through the given writer and keeps nothing.
 */
#include "genemanager/oauth2/pages.h"

#include "base/text.h"

namespace genemanager::oauth2 {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// One card page; `accent` and `tint` colour the badge and the background.
std::string Card(std::string_view title, std::string_view tint, std::string_view accent,
                 std::string_view badge, std::string_view body) {
  // The template is cut wherever a value goes in, and the pieces are appended as they stand.
  // Callers must escape text from elsewhere; the badge relies on this, since "&#10003;" has to
  // reach the browser as an entity.
  std::string page = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html";
  page += title;
  page += R"html(</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       font-family: system-ui, sans-serif; background: )html";
  page += tint;
  page += R"html(; color: #1f2933; }
.card { background: #fff; border-radius: 12px; box-shadow: 0 8px 24px rgba(0,0,0,.12);
        padding: 40px 48px; max-width: 460px; text-align: center; }
.badge { width: 64px; height: 64px; border-radius: 50%; margin: 0 auto 20px; display: flex;
         align-items: center; justify-content: center; color: #fff; font-size: 34px;
         font-weight: bold; background: )html";
  page += accent;
  page += R"html(; }
.error { text-align: left; background: #fdecea; border-left: 4px solid #d93025; padding: 10px 14px;
         margin: 16px 0; border-radius: 4px; word-break: break-word; }
button { margin-top: 16px; padding: 10px 24px; border: 0; border-radius: 6px; color: #fff;
         font-size: 15px; cursor: pointer; background: )html";
  // The button takes the same accent as the badge, so one argument recolours both.
  page += accent;
  page += R"html(; }
.small { margin-top: 14px; font-size: 13px; color: #616e7c; }
</style>
</head>
<body>
<div class="card">
<div class="badge">)html";
  page += badge;
  page += "</div>\n";
  page += body;
  page += R"html(<button onclick="window.close()">Close Window</button>
<p class="small">You may safely close this page now.</p>
</div>
</body>
</html>
)html";
  return page;
}

}  // namespace

void writeOAuthSuccessPage(const platform::http::ResponseWriterPtr& w) {
  w->Send(200, std::string(kHtml),
          Card("OAuth Success", "#e8f1fd", "#1a73e8", "&#10003;",
               "<h1>Authentication Successful</h1>\n"
               "<p>You are signed in. You can return to the application and continue where you "
               "left off.</p>\n"));
}

void writeOAuthErrorPage(const platform::http::ResponseWriterPtr& w, std::string_view message) {
  // The message goes through EscapeHTML because Card does not escape: "<b>" must show as text and
  // not become markup. The joined body is a temporary that lives until this whole statement ends,
  // so the view Card receives stays valid while it copies the text.
  w->Send(400, std::string(kHtml),
          Card("Gene OAuth Failed", "#fdecea", "#d93025", "!",
               "<h1>Authentication Failed</h1>\n"
               "<p>We could not complete the sign-in process for your gene configuration.</p>\n"
               "<div class=\"error\"><strong>Error</strong><br>" +
                   base::EscapeHTML(message) +
                   "</div>\n"
                   "<p>Please close this window and try again from the application.</p>\n"));
}

void writeOAuthRelayPage(const platform::http::ResponseWriterPtr& w) {
  // substring(1) drops the '#' before parsing. encodeURIComponent keeps a '+' or '&' in the token
  // from being read as query syntax, and a missing state is sent as an empty one. location.replace
  // leaves no history entry for the address that held the token. Without a token the script does
  // nothing and the paragraph stays visible.
  w->Send(200, std::string(kHtml), R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>OAuth</title>
<script>
const params = new URLSearchParams(window.location.hash.substring(1));
const token = params.get("access_token");
if (token) {
  window.location.replace("/token?access_token=" + encodeURIComponent(token) +
                          "&state=" + encodeURIComponent(params.get("state") || ""));
}
</script>
</head>
<body>
<p>Access token not found. Please check the URL fragment.</p>
</body>
</html>
)html");
}

}  // namespace genemanager::oauth2
