/*
 * Carries one client request through a libcurl easy handle, following redirects itself rather than
 * leaving them to curl. Prepare sets the handle up for the current URL, the static callbacks pass
 * head and body to Header and Body while curl runs, and Finish turns curl's code into a result.
 * For a redirect, Finish rewrites the request, calls Prepare again and returns kFollow, so the
 * handle has to be run once more. A callback cannot hand an error through curl, so it stores it in
 * error_ and returns 0 to stop the transfer; Finish looks there first.
 */
#include "platform/http/transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/descriptors.h"
#include "base/own_listeners.h"
#include "base/text.h"
#include "platform/http/proxy_guard.h"

namespace platform::http::detail {
namespace {

// Header names and methods are compared without regard to case. The casts matter because
// std::tolower is undefined for negative char values.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool HasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (IEquals(n, name)) return true;
  return false;
}

void RemoveHeader(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& field) { return IEquals(field.first, name); });
}

// Line ends are cut at the back, so the "\r\n" that closes a head becomes empty, which is how
// Header recognises it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The characters HTTP allows in a field name. An empty name would pass a test of its characters,
// so Prepare checks for that separately.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Scheme, host and port must all agree, so a step from https to http on one host is a change of
// origin. A URL that does not parse matches nothing, which makes Redirect drop the credentials.
bool SameOrigin(const std::string& a, const std::string& b) {
  auto pa = PartsOf(a);
  auto pb = PartsOf(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

// Other 3xx answers, such as 304, go to the caller as ordinary responses.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A certificate that fails verification is not listed here, as CurlError has a message of its own
// for it.
bool IsTLSError(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

std::string TooLarge(std::size_t limit) {
  return "response body exceeds the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

Transfer::Transfer(const base::ContextPtr& ctx, const ClientRequest& request,
                   const RequestOptions& options, const ClientOptions& client_options)
    : ctx_(ctx),
      options_(options),
      client_options_(client_options),
      method_(request.method),
      url_(request.url),
      headers_(request.headers),
      body_(request.body),
      form_(request.form) {
  const base::TimePoint now = base::SteadyClock::now();
  started_ = now;
  // TimePoint::max() stands for no limit, here and in Prepare.
  deadline_ = options.timeout.count() > 0 ? now + options.timeout : base::TimePoint::max();
  if (auto d = ctx->Deadline()) {
    // The context's deadline belongs to the clock of its timers, so it is carried over to the
    // steady clock as time left. With a timeout of 30 s and 10 s left in the context, the deadline
    // becomes now + 10 s and is marked as the context's; with 60 s left, the 30 s stand. A
    // deadline already past gives a negative rest, which Prepare reports before anything is sent.
    const auto left = *d - ctx->timers().Now();
    const base::TimePoint by_context = left < deadline_ - now ? now + left : base::TimePoint::max();
    if (by_context <= deadline_ && by_context != base::TimePoint::max()) {
      deadline_ = by_context;
      deadline_from_context_ = true;
    }
  }
  if (method_.empty()) method_ = form_.empty() ? "GET" : "POST";
}

base::Error Transfer::ContextError(const base::ContextPtr& ctx) {
  return ctx->Cause().value_or(base::Error(base::kCanceled));
}

base::Error Transfer::Failed(std::string_view what) const {
  return base::Error(method_ + " " + url_ + ": " + std::string(what));
}

// The context's deadline, kept as its kind: the library's clock may see it pass a little before
// the context's timer fires, and callers must still recognise it.
base::Error Transfer::ContextDeadline() const {
  return base::Error::Wrap(method_ + " " + url_, base::Error(base::kDeadlineExceeded));
}

// Sets the result without going through Finish, for a transfer that is ended from outside curl's
// callbacks.
void Transfer::Fail(base::Error error) {
  result_ = base::Error::Wrap(method_ + " " + url_, std::move(error));
}

// Needs a result set by Finish or Fail, and moves it out, so it is good for one call.
base::Result<ClientResponse> Transfer::TakeResult() {
  return std::move(*result_);
}

// Runs before the first hop and again for every followed redirect. The reset clears the handle's
// options but keeps its live connections, so everything the hop needs is set anew below.
base::Status Transfer::Prepare() {
  if (!easy_) {
    easy_ = NewEasy();
  } else {
    curl_easy_reset(easy_.get());
  }
  // What belongs to one hop is cleared. redirects_, started_ and deadline_ are left alone, so the
  // redirect limit and the timeout cover the whole chain: with 30 s allowed and 12 s spent on the
  // first hop, the second has 18 s.
  response_ = {};
  head_done_ = false;
  following_ = false;
  received_ = 0;
  blocks_.clear();
  paused_ = false;
  errbuf_[0] = '\0';
  refused_own_listener_ = false;
  no_descriptor_ = false;

  auto parts = PartsOf(url_);
  if (!parts) return Failed("invalid URL");
  if (parts->scheme != "http" && parts->scheme != "https")
    return Failed("unsupported protocol scheme " + base::Quote(parts->scheme));
  if (parts->host.empty()) return Failed("invalid URL");
  if (parts->wire_host && TakenAsUnresolvable(*parts->wire_host))
    return Failed("could not resolve host " + parts->host);

  if (body_ && !form_.empty()) return Failed("a request has a body or a form, not both");
  const bool limited = deadline_ != base::TimePoint::max();
  // Rounding up keeps a rest of 0.4 ms at 1 ms; rounded down it would be 0, which curl reads as no
  // timeout. A rest that is used up fails just below.
  const auto remaining =
      limited ? std::chrono::ceil<std::chrono::milliseconds>(deadline_ - base::SteadyClock::now())
              : std::chrono::milliseconds(0);
  if (limited && remaining.count() <= 0) {
    if (deadline_from_context_) return ContextDeadline();
    return Failed("timed out after " + base::FormatDuration(options_.timeout));
  }

  SlistPtr list;
  auto add = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list intact, still owned by `list`. On
    // success the head is usually the same pointer, so it has to be released before the reset,
    // which would otherwise free the list just extended.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
  };
  for (const auto& [name, value] : headers_) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
      return Failed("invalid header field name " + base::Quote(name));
    // A line break in a value would start another header line, and a zero byte would cut the C
    // string short. The explicit length 3 is what puts the zero byte into the searched set.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Failed("invalid header field value for " + base::Quote(name));
    // "Name:" alone would remove the header; "Name;" sends it empty.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only what the caller asked for goes out: no default Accept, and bodies
  // are sent without waiting for a 100-continue.
  if (!HasHeader(headers_, "Accept")) add("Accept:");
  if (!HasHeader(headers_, "Expect")) add("Expect:");
  // curl keeps a pointer to the list instead of a copy, so a member holds it through the transfer.
  // The former hop's list is freed here, after the reset has made the handle forget it.
  header_list_ = std::move(list);

  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay with Redirect, which checks the target and strips credentials before the next
  // hop.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The handle holds pointers to this object and its buffer from here on, so the object must stay
  // at its address while the handle runs.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_.data());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // Every address a connection is opened to passes here, redirects' and proxies' included,
  // whatever name led to it; its socket is counted against the descriptor budget while open.
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnCloseSocket);
  // No transfer is passed, as a kept-alive connection can be closed after the transfer that opened
  // it has finished.
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  // The connect phase may not outlast the whole: with 4 s left and a connect timeout of 10 s, it
  // gets 4 s.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((limited ? std::min(remaining, options_.connect_timeout)
                                              : options_.connect_timeout)
                                         .count()));
  if (options_.max_response_bytes != kUnboundedResponse)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_response_bytes));
  curl_easy_setopt(e, CURLOPT_SHARE, SharedCaches());
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes curl require that the certificate names the host asked for.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // This sets the lowest version accepted, so newer TLS versions are still negotiated.
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (client_options_.http1_only)
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty proxy turns off the proxy variables of the environment too. A request for a host of
  // this machine goes there directly: a proxy could not reach it, and for a request that keeps
  // off this process's listeners the check at the socket then sees the target's address rather
  // than the proxy's. Every hop asks again, as a redirect changes where a gene's headers lead.
  const Route route =
      client_options_.keep_off_own_listeners
          ? GuardedRoute(*parts, method_, headers_, client_options_.environment_proxy)
          : PlainRoute(*parts, client_options_.environment_proxy);
  if (route.use == ProxyUse::kRefused)
    return Failed(std::string(base::kOwnListenerRefused) + ": " + route.refusal);
  if (!client_options_.environment_proxy || route.use == ProxyUse::kDirect)
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (!client_options_.ca_pem.empty()) {
    // With NOCOPY curl reads the PEM text in place, so ca_pem must stay unchanged until the
    // transfer ends. The small blob struct is copied and may be local.
    curl_blob blob{const_cast<char*>(client_options_.ca_pem.data()), client_options_.ca_pem.size(),
                   CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Decoded bodies are what callers want; the size bound then holds for the
  // decoded bytes, so a compressed bomb cannot get past it.
  if (!HasHeader(headers_, "Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_.get());

  // Setting the method word alone would leave curl waiting for a body that a HEAD response does
  // not have.
  if (IEquals(method_, "HEAD")) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (body_) {
    // The size is given explicitly, since curl would otherwise measure the data as a C string and
    // stop at its first zero byte. The bytes are not copied, so body_ must stay as it is during
    // the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_->data());
  }
  mime_.reset();
  if (!form_.empty()) {
    // The form is built anew for each hop, because a 307 or 308 sends it again. curl copies names
    // and data into the parts.
    mime_.reset(curl_mime_init(e));
    if (!mime_) throw std::bad_alloc();
    for (const FormPart& part : form_) {
      curl_mimepart* p = curl_mime_addpart(mime_.get());
      if (p == nullptr) throw std::bad_alloc();
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) {
        curl_mime_type(p, part.content_type.c_str());
      } else if (!part.filename.empty()) {
        // Without a type curl would choose one by the ending of the file name.
        curl_mime_type(p, "application/octet-stream");
      }
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime_.get());
  }
  // Body and form options make curl send POST, so the wanted word is put in its place: a PUT with
  // a body goes out as PUT, and a GET with a body stays GET. A plain GET is what curl sends by
  // itself.
  if (method_ != "GET" || body_ || mime_)
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
  return base::Ok();
}

// curl expects the number of bytes handled back; a different number aborts the transfer.
std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<Transfer*>(self)->Header(std::string_view(data, size * n));
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<Transfer*>(self)->Body(std::string_view(data, size * n));
}

// Gets one head line per call, the closing blank line included. A status line starts the head
// afresh, so fields of an interim response do not mix with those of the final one.
std::size_t Transfer::Header(std::string_view line) {
  const std::size_t taken = line.size();
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx one, a proxy's, or the final one.
    response_.headers.clear();
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" as the status line and 404 as the code.
    // Without a space the rest is empty and the code is 0.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = Trim(rest);
    int code = 0;
    for (std::size_t i = 0;
         i < 3 && i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i)
      code = code * 10 + (rest[i] - '0');
    response_.status = code;
    response_.status_line = std::string(rest);
    return taken;
  }
  line = Trim(line);
  if (!line.empty()) {
    // The split is at the first colon, so a value such as a URL keeps its own colons. A line
    // without a colon is skipped.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      response_.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
    return taken;
  }
  // The blank line after a 1xx head does not finish the response, as the real head is still to
  // come.
  if (response_.status >= 100 && response_.status < 200) return taken;
  head_done_ = true;
  response_.url = url_;
  // Measured from construction, so earlier hops are included.
  response_.elapsed = base::SteadyClock::now() - started_;
  // With max_redirects at 0, or without a Location, the redirect answer itself is delivered to the
  // caller. A followed one returns before the size check and on_head, which therefore see just the
  // final response.
  if (options_.max_redirects > 0 && IsFollowedRedirect(response_.status) &&
      HasHeader(response_.headers, "Location")) {
    following_ = true;
    return taken;
  }
  // Stays negative when the server announces no length; Body then enforces the limit as bytes
  // arrive.
  curl_off_t length = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0 && static_cast<std::size_t>(length) > options_.max_response_bytes) {
    error_ = Failed(TooLarge(options_.max_response_bytes));
    return 0;
  }
  // A body of known length is kept in one piece made to measure. Decoding
  // may make it longer, which the blocks then take.
  if (length > 0 && sink_ == nullptr && !options_.on_data)
    response_.body.reserve(static_cast<std::size_t>(length));
  // The caller can refuse a response here on its head, before any body is handled.
  if (options_.on_head) {
    auto status = options_.on_head(response_);
    if (!status.ok()) {
      error_ = base::Error::Wrap(method_ + " " + url_, status.error());
      return 0;
    }
  }
  return taken;
}

// A body goes to one place: the sink if set, else on_data, else memory, where on_keep may refuse
// each piece first. A total equal to the limit passes: at 100 bytes, pieces of 60 and 40 are
// accepted and one more byte fails.
std::size_t Transfer::Body(std::string_view data) {
  if (following_) return data.size();  // the body of a redirect is not wanted
  received_ += data.size();
  if (received_ > options_.max_response_bytes) {
    error_ = Failed(TooLarge(options_.max_response_bytes));
    return 0;
  }
  // Data arriving is the call making progress.
  base::KickIdleTimeout(ctx_);
  if (sink_ != nullptr) {
    // The mark is tested before appending, so the sink can pass it by one piece: at a mark of 64
    // KiB, a sink of 60 KiB still takes 16 KiB, and the next piece pauses.
    if (sink_->size() >= high_water_) {
      // curl keeps this piece and hands it over again after the resume.
      received_ -= data.size();
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    sink_->append(data);
    return data.size();
  }
  if (options_.on_data) {
    auto status = options_.on_data(data);
    if (!status.ok()) {
      error_ = base::Error::Wrap(method_ + " " + url_, status.error());
      return 0;
    }
    return data.size();
  }
  if (options_.on_keep) {
    auto status = options_.on_keep(data.size());
    if (!status.ok()) {
      error_ = base::Error::Wrap(method_ + " " + url_, status.error());
      return 0;
    }
  }
  Keep(data);
  return data.size();
}

// Stores bytes without growing a string that already holds data, which would copy it. Once a piece
// does not fit the reserved body it goes to blocks whole, and so do later ones, which keeps the
// order: with 90 of 100 bytes used, a piece of 30 goes to a block and the last 10 stay free.
void Transfer::Keep(std::string_view data) {
  constexpr std::size_t kBlock = 1 << 20;
  std::string& body = response_.body;
  if (blocks_.empty() && body.size() + data.size() <= body.capacity()) {
    body.append(data);
    return;
  }
  while (!data.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, data.size()));
    }
    std::string& block = blocks_.back();
    // A piece may straddle two blocks: with 10 bytes of room left, it fills those and the loop
    // opens a new block for the rest.
    const std::size_t n = std::min(data.size(), block.capacity() - block.size());
    block.append(data.substr(0, n));
    data.remove_prefix(n);
  }
}

// Empties the kept body into one string. A body that fitted its reservation is moved out without a
// copy.
std::string Transfer::JoinKept() {
  std::string body = std::move(response_.body);
  if (blocks_.empty()) return body;
  std::size_t total = body.size();
  for (const auto& block : blocks_)
    total += block.size();
  std::string out;
  out.reserve(total);
  out.append(body);
  body = std::string();
  for (auto& block : blocks_) {
    out.append(block);
    block = std::string();  // freed at once, so the join needs one block more than the body
  }
  blocks_.clear();
  return out;
}

// The sink is not owned and must outlive the transfer. It has to be set before the run, since
// Header and Body choose their path by it.
void Transfer::StreamInto(std::string* sink, std::size_t high_water) {
  sink_ = sink;
  high_water_ = high_water;
}

// Does nothing until the reader has drained the sink below the mark. The flag is cleared before
// the call because curl may deliver the held piece from within it, and Body may then pause again.
void Transfer::Resume() {
  if (!paused_ || sink_->size() >= high_water_) return;
  paused_ = false;
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

base::Status Transfer::Redirect() {
  char* location = nullptr;
  // curl resolves a relative Location against the current URL. The string belongs to the handle,
  // so it is copied before Prepare resets it.
  curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location);
  if (location == nullptr) return Failed("invalid redirect location");
  std::string target = location;
  // Counting before comparing lets exactly max_redirects hops through: with a limit of 3, the
  // fourth redirect fails.
  if (++redirects_ > options_.max_redirects)
    return Failed("stopped after " + std::to_string(options_.max_redirects) + " redirects");
  if (auto parts = PartsOf(target); !parts || (parts->scheme != "http" && parts->scheme != "https"))
    return Failed("redirect to unsupported URL " + base::Quote(target));
  // Asked with the absolute target while the request is still unchanged, so a refusal names the
  // URL that redirected.
  if (options_.allow_redirect) {
    auto allowed = options_.allow_redirect(target);
    if (!allowed.ok()) return base::Error::Wrap(method_ + " " + url_, allowed.error());
  }
  const int status = response_.status;
  // These three turn into a GET without a body, except that HEAD stays HEAD. 307 and 308 repeat
  // the method, body and form as they were.
  if (status == 301 || status == 302 || status == 303) {
    if (method_ != "GET" && method_ != "HEAD") method_ = "GET";
    body_.reset();
    form_.clear();
    RemoveHeader(headers_, "Content-Type");
    RemoveHeader(headers_, "Content-Length");
  }
  // Credentials are for the origin they were written for.
  if (!SameOrigin(url_, target)) {
    RemoveHeader(headers_, "Authorization");
    RemoveHeader(headers_, "Proxy-Authorization");
    RemoveHeader(headers_, "Cookie");
  }
  url_ = std::move(target);
  return base::Ok();
}

Transfer::Next Transfer::Finish(CURLcode code) {
  // After a callback stops the transfer, curl's code says just that writing failed, so the stored
  // error, which holds the reason, comes first.
  if (error_) {
    result_ = std::move(*error_);
    return Next::kDone;
  }
  if (code != CURLE_OK) {
    result_ = CurlError(code);
    return Next::kDone;
  }
  if (following_) {
    auto status = Redirect();
    // Prepare also clears following_, so the next hop is judged by its own head.
    if (status.ok()) status = Prepare();
    if (!status.ok()) {
      result_ = status.error();
      return Next::kDone;
    }
    return Next::kFollow;
  }
  // The kept pieces must be joined before response_ is moved into the result.
  response_.body = JoinKept();
  result_ = std::move(response_);
  return Next::kDone;
}

// Sees the resolved address, so a name that leads to an own listener is caught as well. The check
// comes before a descriptor is taken, so a refusal has nothing to give back. A refusal reaches
// CurlError as a failed connect, and the flag tells it why.
curl_socket_t Transfer::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(self);
  if (transfer->client_options_.keep_off_own_listeners &&
      base::ReachesOwnListener(&address->addr, address->addrlen)) {
    transfer->refused_own_listener_ = true;
    return CURL_SOCKET_BAD;
  }
  if (!base::TakeDescriptors()) {
    transfer->no_descriptor_ = true;
    return CURL_SOCKET_BAD;
  }
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  // Every descriptor taken is given back once: here when no socket came of it, otherwise in
  // OnCloseSocket.
  if (fd < 0) base::GiveDescriptors();
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int Transfer::OnCloseSocket(void*, curl_socket_t socket) {
  const int closed = ::close(socket);
  // Given back after the close, so the budget does not offer a descriptor that is still open.
  base::GiveDescriptors();
  return closed;
}

base::Error Transfer::CurlError(CURLcode code) const {
  const std::string detail = errbuf_[0] != '\0' ? std::string(errbuf_.data()) : "";
  auto parts = PartsOf(url_);
  const std::string host = parts ? parts->host : url_;
  const std::string host_port = parts ? parts->host + ":" + parts->port : url_;
  // The flag counts only if connecting failed in the end, since curl may have tried several
  // addresses and reached another one.
  if (no_descriptor_ && code == CURLE_COULDNT_CONNECT) {
    return base::Error(
        base::kNoDescriptorLeft,
        method_ + " " + url_ + ": no file descriptor left for a connection to " + host_port);
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failed("could not resolve host " + host);
    case CURLE_COULDNT_CONNECT: {
      if (refused_own_listener_) return Failed(std::string(base::kOwnListenerRefused));
      long os_errno = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) return Failed("connection refused by " + host_port);
      return Failed(
          "could not connect to " + host_port + ": " +
          (os_errno != 0 ? std::string(std::strerror(static_cast<int>(os_errno))) : detail));
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return Failed("TLS certificate of " + host_port + " is not trusted: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
      if (deadline_from_context_) return ContextDeadline();
      // Without a request timeout or context deadline, the connect timeout can still end the call,
      // and curl's own text is used.
      if (options_.timeout.count() <= 0) return Failed(curl_easy_strerror(code));
      return Failed("timed out after " + base::FormatDuration(options_.timeout));
    case CURLE_FILESIZE_EXCEEDED:
      return Failed(TooLarge(options_.max_response_bytes));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failed("unsupported protocol");
    case CURLE_URL_MALFORMAT:
      return Failed("invalid URL");
    case CURLE_GOT_NOTHING:
      return Failed("empty reply from " + host_port);
    default:
      break;
  }
  // Reached by codes the switch does not name; those that are not about TLS get curl's general
  // text, with the detail of this transfer when there is one.
  if (IsTLSError(code)) return Failed("TLS handshake with " + host_port + " failed: " + detail);
  std::string what = curl_easy_strerror(code);
  if (!detail.empty()) what += ": " + detail;
  return Failed(what);
}

}  // namespace platform::http::detail
