#include "core/helper_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace orvix {

namespace {

// Idle handles beyond this are closed with their connections.
constexpr size_t maxIdle = 32;

struct Exchange {
  http::Body* body = nullptr;
  std::stop_token cancel;
  const std::function<bool(int, std::string_view)>* onData = nullptr;
  CURL* curl = nullptr;
  size_t cap = 0;
  size_t sent = 0;
  bool headersDone = false;
  bool bodyFailed = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  size_t len = size * n;
  // The blank line after a final status's headers; 1xx answers have their own.
  if ((len == 2 && data[0] == '\r') || (len == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) ex->headersDone = true;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  size_t len = size * n;
  size_t take = std::min(len, ex->cap - ex->sent);
  long code = 0;
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
  if (take > 0 && !(*ex->onData)(static_cast<int>(code), std::string_view(data, take))) return 0;
  ex->sent += take;
  return take;  // short of len once the cap is reached: the transfer stops there
}

size_t onUpload(char* buf, size_t size, size_t n, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  long got = ex->body->read(std::span<char>(buf, size * n));
  if (got < 0) {
    ex->bodyFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(arg)->cancel.stop_requested() ? 1 : 0;
}

void initOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

HelperClient::HelperClient(std::string sock) : sock_(std::move(sock)) {
  initOnce();
}

HelperClient::~HelperClient() {
  for (const Idle& i : idle_) curl_easy_cleanup(static_cast<CURL*>(i.handle));
}

void* HelperClient::take() const {
  void* h = nullptr;
  std::vector<Idle> dead;
  {
    std::lock_guard lock(mu_);
    // Between answers the helper has nothing to say: a connection with
    // anything to read has ended (or carries garbage) and is of no more use.
    // Handles idle at the bottom of the pool would otherwise hold such
    // connections for as long as the process lives.
    std::erase_if(idle_, [&](const Idle& i) {
      if (!os::connectionEnded(i.conn)) return false;
      dead.push_back(i);
      return true;
    });
    if (!idle_.empty()) {
      h = idle_.back().handle;
      idle_.pop_back();
    }
  }
  for (const Idle& i : dead) curl_easy_cleanup(static_cast<CURL*>(i.handle));
  return h ? h : curl_easy_init();
}

void HelperClient::give(void* handle) const {
  // A handle is worth keeping for its connection alone.
  curl_socket_t conn = CURL_SOCKET_BAD;
  curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_ACTIVESOCKET, &conn);
  if (conn != CURL_SOCKET_BAD) {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle) {
      idle_.push_back({handle, static_cast<os::Socket>(conn)});
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

HelperClient::Outcome HelperClient::send(const std::string& method, const std::string& path,
                                         http::Body* body, std::stop_token cancel,
                                         const std::function<bool(int, std::string_view)>& onData,
                                         size_t cap) const {
  Outcome out;
  CURL* curl = static_cast<CURL*>(take());
  if (!curl) {
    out.error = "no HTTP client";
    return out;
  }
  // A reset keeps the handle's live connection for the next request.
  curl_easy_reset(curl);
  Exchange ex{body, std::move(cancel), &onData, curl, cap};
  char errbuf[CURL_ERROR_SIZE] = "";
  std::string url = "http://helper" + path;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // One connection per handle, the one the pool watches: by default a
  // handle may keep several.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, sock_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  if (method != "GET" && method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<int>(status);
  out.answered = ex.headersDone;
  out.cut = out.answered && code != CURLE_OK;
  if (!out.answered) {
    if (code == CURLE_OK) {
      out.error = "the helper's answer ended early";
    } else if (ex.bodyFailed) {
      out.error = "the request body could not be sent: too large or cut off";
    } else {
      out.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
    }
    if (code == CURLE_COULDNT_CONNECT) {
      long err = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &err);
      out.sysError = static_cast<int>(err);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  give(curl);
  return out;
}

}  // namespace orvix
