/*
 * Decides for each request whether it may reach a route, and fills in the response when it may
 * not. Admit checks the host first, then the token, then, for changing requests alone, the XSRF
 * secret and the origin; the first check that fails ends it. The guard's two secrets and host list
 * are set at construction, and its const checks only read them.
 */
#include "Access.h"

#include <httplib.h>

#include <array>
#include <cstdint>
#include <random>

namespace Morvane::Tool::Serve {

namespace {

// The value of cookie `name` in a Cookie header ("a=1; morvane_token=..."); empty if none.
std::string CookieValue(std::string_view header, std::string_view name) {
    // Takes one "name=value" pair per round and returns the first match. The longer-than-name test
    // keeps pair[name.size()] in range, and the '=' there stops "morvane_token2=x" from matching
    // "morvane_token".
    while (!header.empty()) {
        const auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        header.remove_prefix(end + 1);
    }
    return {};
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

} // namespace

std::string RandomSecret() {
    std::random_device device; // the system's source of randomness
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string secret;
    // Eight 32-bit words give eight digits each, lowest four bits first, which makes 64 digits.
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t word = device();
        for (int shift = 0; shift < 32; shift += 4)
            secret += kDigits[(word >> shift) & 0xF];
    }
    return secret;
}

bool SameSecret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size())
        return false;
    // Differing bits pile up over the full length; returning at the first mismatch would let the
    // time tell how much matched. Only a difference in length returns early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

AccessGuard::AccessGuard(std::string token, std::string xsrf, std::vector<std::string> hosts)
    : m_Token(std::move(token)), m_Xsrf(std::move(xsrf)), m_Hosts(std::move(hosts)) {}

bool AccessGuard::KnownHost(std::string_view host) const {
    for (const auto& known : m_Hosts)
        if (host == known)
            return true;
    return false;
}

// Each header counts only when present, so a client that sends neither passes here and rests on
// the XSRF secret. An Origin of "null" lacks the scheme and is refused.
bool AccessGuard::SameOrigin(const httplib::Request& request) const {
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        constexpr std::string_view kScheme = "http://";
        if (origin.compare(0, kScheme.size(), kScheme) != 0 ||
            !KnownHost(std::string_view(origin).substr(kScheme.size())))
            return false;
    }
    if (request.has_header("Sec-Fetch-Site")) {
        const std::string site = request.get_header_value("Sec-Fetch-Site");
        if (site != "same-origin" && site != "none")
            return false;
    }
    return true;
}

bool AccessGuard::Admit(const httplib::Request& request, httplib::Response& response) const {
    // Set before any check, so that refusals and the redirect carry these headers too.
    AddSafetyHeaders(response);
    if (!KnownHost(request.get_header_value("Host"))) {
        Refuse(response, 421, "This server answers only to its own loopback address.");
        return false;
    }
    // GET and HEAD skip the XSRF and origin checks below, so a route that changes something must
    // not answer to them.
    const bool changing = request.method != "GET" && request.method != "HEAD";
    const std::string cookie = CookieValue(request.get_header_value("Cookie"), kCookie);
    if (!SameSecret(cookie, m_Token)) {
        // The address that the program printed: set the cookie and drop the token from the
        // address bar and the history.
        if (!changing && request.has_param("token") &&
            SameSecret(request.get_param_value("token"), m_Token)) {
            response.set_header("Set-Cookie", std::string(kCookie) + "=" + m_Token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
            // 303 makes the browser fetch "/" with GET, now with the cookie. The result is still
            // false, because the response is already complete and no route should run.
            response.set_redirect("/", 303); // never elsewhere, whatever the path was

            return false;
        }
        Refuse(response, 401, "Open the address with the token that 'morvane serve' printed.");
        return false;
    }
    if (changing &&
        (!SameSecret(request.get_header_value(kXsrfHeader), m_Xsrf) || !SameOrigin(request))) {
        Refuse(response, 403, "A changing request must come from the workbench's own page.");
        return false;
    }
    return true;
}

void AddSafetyHeaders(httplib::Response& response) {
    // 'none' as the default blocks each kind of resource not listed after it, so a page that needs
    // a new kind, such as fonts, needs its own entry here.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self'; "
                        "img-src 'self' data:; connect-src 'self'; form-action 'self'; "
                        "frame-ancestors 'none'; base-uri 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

} // namespace Morvane::Tool::Serve
