// fiscal-gateway: a local HTTP gateway to one register, with exactly-once
// documents by client id (docs/gateway.md).
#include <httplib.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "gateway/assets.h"
#include "gateway/gateway.h"

namespace {

using gateway::Reply;

constexpr int kExitUsage = 64;
constexpr int kExitStart = 1;
// This is 1 MiB, 1,048,576 bytes; httplib refuses a longer request body before a handler sees it.
constexpr std::size_t kMaxBody = 1 << 20;
// An FD number fills four bytes in the register's protocol, so the archive route refuses a larger
// start instead of letting it be cut down.
constexpr std::int64_t kMaxFd = 0xFFFFFFFF;

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body.dump(), "application/json");
}

// Equal texts in a time that does not depend on where they differ.
bool sameToken(const std::string& a, const std::string& b) {
    // A difference in length already makes the result unequal, so the loop needs to cover only the
    // common part. It ORs each byte's XOR into diff and has no early exit; once a bit is set it
    // stays set.
    unsigned diff = a.size() != b.size();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// The order of the steps matters: arguments and configuration are checked before anything is
// opened, signals are blocked before threads start, and the ledger is settled before the port is
// bound. The ledger, the gateway and the server are declared in that order, so they are destroyed
// in reverse and the route handlers' reference to the gateway stays valid as long as the server
// exists.
int main(int argc, char** argv) {
    CLI::App app{"fiscal-gateway - HTTP gateway with exactly-once receipts for one register"};
    gateway::Options opts;
    std::string listen = "127.0.0.1:8080";
    std::string db;
    std::string configFile;
    std::string pictures;
    app.add_option("--port", opts.port, "the register's host port (DIR/host of fiscal-sim)")->required();
    app.add_option("--listen", listen, "HOST:PORT to listen on (default 127.0.0.1:8080; port 0 picks a free one)");
    app.add_option("--db", db, "the ledger (SQLite file)")->required();
    app.add_option("--config", configFile, "configuration: cashiers' passwords, token (mode 0600)");
    app.add_option("--timeout", opts.timeoutMs, "answer time-out in milliseconds (default 120000)")
        ->check(CLI::Range(100, 3'600'000));
    app.add_option("--settle-wait", opts.settleWaitMs,
                   "how long to wait for the register to come back after a lost answer, ms (default 15000)")
        ->check(CLI::Range(0, 3'600'000));
    app.add_option("--pictures", pictures,
                   "a virtual register's receipt pictures (DIR/receipts), shown on the page; not with a token");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help by throwing. app.exit prints the text and gives 0 for help,
        // which stays 0, while real parse errors all become the usage code.
        const int shown = app.exit(e);
        return shown == 0 ? 0 : kExitUsage;
    }
    // The last colon separates the port, so an IPv6 address keeps its own colons: "[::1]:8080"
    // gives the host "[::1]" and the port 8080. A colon in first place means an empty host and is
    // refused.
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        std::cerr << "fiscal-gateway: --listen: HOST:PORT\n";
        return kExitUsage;
    }
    std::string host = listen.substr(0, colon);
    // The brackets belong to the HOST:PORT notation only; the loopback check and the bind calls
    // get the bare address, such as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = 0;
    try {
        port = std::stoi(listen.substr(colon + 1));
    } catch (const std::exception&) {
        // stoi throws on an empty or non-numeric port and on one too large for an int. The value
        // -1 sends these cases to the same range check as a number like 70000.
        port = -1;
    }
    if (port < 0 || port > 65535) {
        std::cerr << "fiscal-gateway: --listen: a port 0..65535\n";
        return kExitUsage;
    }

    gateway::Config cfg;
    if (!configFile.empty()) {
        try {
            cfg = gateway::loadConfig(configFile);
        } catch (const gateway::ConfigError& e) {
            std::cerr << "fiscal-gateway: " << e.what() << "\n";
            return kExitUsage;
        }
    }
    // This check needs the bare host and the loaded configuration, so it comes after both. Without
    // --config the token keeps its default value from Config.
    if (!gateway::isLoopback(host) && cfg.token.empty()) {
        std::cerr << "fiscal-gateway: " << host
                  << " is reachable from other machines; a \"token\" in the configuration is required for it\n";
        return kExitUsage;
    }

    if (!pictures.empty() && !cfg.token.empty()) {
        // The page shows them in a frame, which cannot carry the token.
        std::cerr << "fiscal-gateway: --pictures is for a gateway without a token\n";
        return kExitUsage;
    }
    // Otherwise a write to a connection that the client has already closed would end the whole
    // process; with the signal ignored, the write just fails with an error.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked in every thread; the stopper below takes them.
    sigset_t blocked;
    // A new thread inherits the signal mask of the thread that creates it, so the mask must be set
    // before any other thread starts. A thread with these signals unblocked could take a SIGTERM
    // by its default action and end the process without srv.stop().
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // The pointer lets the ledger be built inside the try block and still live until main returns.
    std::unique_ptr<gateway::Ledger> ledger;
    try {
        ledger = std::make_unique<gateway::Ledger>(db);
    } catch (const gateway::LedgerError& e) {
        std::cerr << "fiscal-gateway: ledger " << e.what() << "\n";
        return kExitStart;
    }
    gateway::Gateway gw(opts, cfg, *ledger);
    // What an earlier run left unfinished is settled before new work; what
    // cannot be settled yet is settled again before each new document.
    if (!gw.settleAll()) std::cerr << "fiscal-gateway: some requests stay unknown until the register answers\n";

    httplib::Server srv;
    // The largest receipt the register takes is far below this.
    srv.set_payload_max_length(kMaxBody);
    const std::string token = cfg.token;
    // The handler runs before routing and checks paths that begin with "/api/" only; the page,
    // /openapi.json and /pictures pass without a token. Unhandled lets the request go on to its
    // route, Handled ends it with the 401 already written.
    srv.set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
        if (token.empty() || req.path.rfind("/api/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
        const std::string auth = req.get_header_value("Authorization");
        if (sameToken(auth, "Bearer " + token)) return httplib::Server::HandlerResponse::Unhandled;
        send(res, gateway::errorReply(401, gateway::err::kUnauthorized, "a bearer token is required"));
        return httplib::Server::HandlerResponse::Handled;
    });
    srv.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::cerr << "fiscal-gateway: " << req.method << " " << req.path << " " << res.status << "\n";
    });

    const std::pair<const char*, const char*> documents[] = {
        {"/api/receipts", "receipt"},   {"/api/shift/open", "shift_open"}, {"/api/shift/close", "shift_close"},
        {"/api/report", "report"},      {"/api/cash/in", "cash_in"},       {"/api/cash/out", "cash_out"}};
    for (const auto& [path, kind] : documents) {
        // Each handler keeps its own copy of the kind, because it runs long after the loop and its
        // variables are gone.
        const std::string k = kind;
        srv.Post(path, [&gw, k](const httplib::Request& req, httplib::Response& res) { send(res, gw.document(k, req.body)); });
    }
    // Both paths below share this handler, and matches[1] is the id captured by their patterns. An
    // id with another character or more than 64 of them matches no route and ends as a 404.
    const auto byId = [&gw](const httplib::Request& req, httplib::Response& res) {
        send(res, gw.request(req.matches[1]));
    };
    srv.Get(R"(/api/receipts/([A-Za-z0-9._:\-]{1,64}))", byId);
    srv.Get(R"(/api/requests/([A-Za-z0-9._:\-]{1,64}))", byId);
    srv.Get("/api/requests", [&gw](const httplib::Request&, httplib::Response& res) { send(res, gw.today()); });
    srv.Get("/api/state", [&gw](const httplib::Request&, httplib::Response& res) { send(res, gw.state()); });
    srv.Get("/api/archive", [&gw](const httplib::Request& req, httplib::Response& res) {
        std::int64_t from = 1;
        int limit = 100;
        try {
            if (req.has_param("from")) from = std::stoll(req.get_param_value("from"));
            if (req.has_param("limit")) limit = std::stoi(req.get_param_value("limit"));
        } catch (const std::exception&) {
            // Text that is no number, or one too large for its type, is turned into a start that
            // the range check refuses, so bad syntax and bad range get the same 400 reply. For
            // example, from=abc becomes -1.
            from = -1;
        }
        if (from < 1 || from > kMaxFd || limit < 1 || limit > 1000) {
            send(res, gateway::errorReply(400, gateway::err::kBadRequest, "from: an FD number from 1; limit: 1..1000"));
            return;
        }
        send(res, gw.archive(from, limit));
    });
    srv.Get("/openapi.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(gateway::kOpenApi, "application/json");
    });
    srv.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(gateway::kPage, "text/html; charset=utf-8"); });
    // An exception that leaves a route handler ends up here and becomes a JSON 500 reply, so the
    // server keeps running. The exception has to be rethrown to reach its text; one not derived
    // from std::exception is reported as "unknown".
    srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "fiscal-gateway: internal error: " << what << "\n";
        send(res, gateway::errorReply(500, gateway::err::kInternal, "internal error: " + what));
    });
    srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The empty body tells an unmatched path from a 404 that a handler has already filled with
        // its own JSON, which must not be overwritten.
        if (res.status == 404 && res.body.empty()) send(res, gateway::errorReply(404, gateway::err::kNotFound, "no such path"));
    });

    if (!pictures.empty() && !srv.set_mount_point("/pictures", pictures)) {
        std::cerr << "fiscal-gateway: --pictures: " << pictures << " is not a folder\n";
        return kExitUsage;
    }
    // For port 0 the system picks the port and the call returns its number; for a fixed port the
    // bool result is mapped to the port itself or -1, so one check covers both.
    const int bound = port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
        std::cerr << "fiscal-gateway: cannot listen on " << listen << "\n";
        return kExitStart;
    }
    // The line is printed only after the bind, so it shows the real port even when 0 was asked
    // for. An IPv6 host gets its brackets back to make a valid URL, and std::endl flushes the line
    // for a program that reads it through a pipe.
    std::cout << "fiscal-gateway ready: http://" << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":"
              << bound << "/" << std::endl;
    // SIGTERM and SIGINT end the server from a thread of its own: stopping
    // it is no work for a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    std::thread stopper([&srv, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        srv.stop();
    });
    // This call blocks until the server stops, normally because the stopper thread called
    // srv.stop().
    srv.listen_after_bind();
    if (stopper.joinable()) {
        // If the server ended by itself, the stopper is still waiting in sigwait and join would
        // hang. A SIGTERM sent to that thread wakes it, and since the signal is blocked there,
        // sigwait takes it and the process is not killed.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return 0;
}
