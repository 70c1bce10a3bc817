#pragma once

// Who may talk to the workbench: the program's own page in a browser of this machine, and
// nothing else that this machine runs or that a web page elsewhere makes the browser send.

#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace Morvane::Tool::Serve {

/// A secret of 32 random bytes as 64 hexadecimal digits.
std::string RandomSecret();

/// Whether two secrets are equal, in a time that does not tell how much of them matched.
bool SameSecret(std::string_view given, std::string_view expected);

/// The checks every request passes before a route sees it:
/// - the Host header names an address this server was started for (against DNS rebinding);
/// - the token: from the cookie that the first page sets (HttpOnly, SameSite=Strict), or in
///   the query of that first page, which answers with the cookie and a redirect to the same
///   page without it;
/// - a changing request (anything but GET and HEAD) carries the XSRF secret in its
///   X-Morvane-XSRF header, and any Origin or Sec-Fetch-Site it has says it is the page's own.
class AccessGuard {
public:
    /// `hosts`: the values of the Host header that are accepted ("127.0.0.1:8080").
    AccessGuard(std::string token, std::string xsrf, std::vector<std::string> hosts);

    /// Whether the request may go on; when not, `response` holds the refusal (or the
    /// redirect that sets the cookie).
    bool Admit(const httplib::Request& request, httplib::Response& response) const;

    const std::string& Token() const { return m_Token; }
    const std::string& Xsrf() const { return m_Xsrf; }

    static constexpr const char* kCookie = "morvane_token";
    static constexpr const char* kXsrfHeader = "X-Morvane-XSRF";

private:
    bool KnownHost(std::string_view host) const;
    bool SameOrigin(const httplib::Request& request) const;

    std::string m_Token;
    std::string m_Xsrf;
    std::vector<std::string> m_Hosts;
};

/// The headers every answer carries: a Content-Security-Policy that lets the page run only
/// its own scripts and styles and reach only this server, no framing, no sniffing of
/// types, no referrer, no caching.
void AddSafetyHeaders(httplib::Response& response);

} // namespace Morvane::Tool::Serve
