// morvane serve: the workbench in the browser, a web application on this machine's loopback
// address that reads and changes the workspace's files through the tool's own commands' paths.

#include "Access.h"
#include "Commands.h"
#include "Routes.h"

#include "Cli.h"

#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

struct ServeOptions {
    fs::path workspace = ".";
    std::string host = "127.0.0.1";
    int port = 0;
    bool open = false;
    std::uint64_t uploadLimit = 256ull << 20;
    fs::path web;
};

// The page's files: beside the installed program in share/morvane/web, or beside the
// build's program in web/.
fs::path WebFolder(const fs::path& given) {
    if (!given.empty())
        return given;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        for (const fs::path& candidate :
             {program.parent_path().parent_path() / "share" / "morvane" / "web",
              program.parent_path() / "web"})
            if (fs::is_regular_file(candidate / "index.html", error))
                return candidate;
    throw std::runtime_error("the workbench's page files are missing: no share/morvane/web "
                             "beside the program (name their folder with --web)");
}

// Each file of the page folder by name, with its type.
struct PageFile {
    std::string content;
    std::string type;
};

std::map<std::string, PageFile> ReadPage(const fs::path& folder) {
    static const std::map<std::string, std::string> kTypes{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"}};
    std::map<std::string, PageFile> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        const auto type = kTypes.find(item.path().extension().string());
        if (!item.is_regular_file() || type == kTypes.end())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[item.path().filename().string()] = {text.str(), type->second};
    }
    return files;
}

bool IsLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// The values of the Host header that name this server.
std::vector<std::string> HostNames(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names{"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
    if (!IsLoopback(host))
        names.push_back((host.find(':') != std::string::npos ? "[" + host + "]" : host) + suffix);
    return names;
}

// Opens `url` in the desktop's browser, without a shell between.
void OpenInBrowser(const std::string& url) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        std::cerr << "morvane: could not start xdg-open; open the address yourself\n";
}

void RunServer(const ServeOptions& options) {
    Serve::ServeContext context(options.workspace);
    const fs::path web = WebFolder(options.web);
    const auto page = ReadPage(web);
    if (!page.count("index.html"))
        throw std::runtime_error(web.string() + ": no index.html");

    httplib::Server server;
    // An answer goes out in two writes (headers, body): without this the second waits for
    // the client's delayed acknowledgement, some 40 ms on every request of a connection.
    server.set_tcp_nodelay(true);
    // Uploads past the bound are refused (413) before their bytes are kept; the form's other
    // fields take a little beside the file.
    server.set_payload_max_length(options.uploadLimit + (64u << 10));
    const int port = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port < 0)
        throw std::runtime_error("cannot listen on " + options.host + ":" +
                                 std::to_string(options.port));

    const Serve::AccessGuard guard(Serve::RandomSecret(), Serve::RandomSecret(),
                                   HostNames(options.host, port));
    server.set_pre_routing_handler(
        [&guard](const httplib::Request& request, httplib::Response& response) {
            return guard.Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                  : httplib::Server::HandlerResponse::Handled;
        });

    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        std::string html = page.at("index.html").content;
        const std::string slot = "{{XSRF}}";
        if (const auto at = html.find(slot); at != std::string::npos)
            html.replace(at, slot.size(), guard.Xsrf());
        response.set_content(html, "text/html; charset=utf-8");
    });
    server.Get(R"(/([a-z0-9-]+\.(js|css|svg)))",
               [&page](const httplib::Request& request, httplib::Response& response) {
                   const auto file = page.find(request.matches[1].str());
                   if (file == page.end()) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(file->second.content, file->second.type.c_str());
               });
    Serve::AddWorkspaceRoutes(server, context);
    Serve::AddArchiveRoutes(server, context, options.uploadLimit);
    Serve::AddDefsRoutes(server, context);
    Serve::AddWorldRoutes(server, context);
    Serve::AddLevelRoutes(server, context);

    if (!IsLoopback(options.host))
        std::cerr << "morvane: warning: listening on " << options.host
                  << ", not the loopback address: other machines that reach it and learn the "
                     "address below can read and change the workspace\n";
    // A wildcard address takes the loopback one too, which the address printed names.
    const bool wildcard = options.host == "0.0.0.0" || options.host == "::";
    const std::string shownHost = IsLoopback(options.host) || wildcard ? "127.0.0.1"
                                  : options.host.find(':') != std::string::npos
                                      ? "[" + options.host + "]"
                                      : options.host;
    const std::string url =
        "http://" + shownHost + ":" + std::to_string(port) + "/?token=" + guard.Token();
    std::cout << "Serving " << context.workspace.Root().string() << " at " << url << std::endl;
    if (options.open)
        OpenInBrowser(url);
    // The workspace's databases and archives are loaded while the browser opens the page.
    const std::jthread preload([&context](std::stop_token stop) {
        Serve::Preload(context, context.workspace.Discover(), stop);
    });
    if (!server.listen_after_bind())
        throw std::runtime_error("the server stopped: cannot accept connections");
}

} // namespace

void AddServeCommand(CLI::App& app) {
    auto options = std::make_shared<ServeOptions>();
    auto* command = app.add_subcommand(
        "serve", "Serve the workbench: browse and edit the workspace's files in a web browser "
                 "on this machine (prints the address to open, which holds a secret token)");
    command
        ->add_option("WORKSPACE", options->workspace,
                     "The folder whose files the workbench shows and changes (default: the "
                     "current folder)")
        ->check(CLI::ExistingDirectory);
    command->add_option("--port", options->port, "The port to listen on (default: a free one)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--host", options->host,
                        "The address to listen on (default 127.0.0.1); another than the "
                        "loopback address lets other machines in and is warned of");
    command->add_flag("--open", options->open, "Open the address in the desktop's browser");
    command
        ->add_option("--max-upload", options->uploadLimit,
                     "The largest file that may be uploaded into an archive (default 256MiB)")
        ->transform(CLI::AsSizeValue(false))
        ->type_name("SIZE");
    command
        ->add_option("--web", options->web,
                     "The folder of the workbench's page files (default: the installed ones)")
        ->check(CLI::ExistingDirectory);
    command->callback([options] { RunServer(*options); });
}

} // namespace Morvane::Tool
