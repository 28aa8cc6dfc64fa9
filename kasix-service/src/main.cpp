// kasix-service: a local HTTP and JSON service over the fiscal-printer driver.
#include "api.h"
#include "broker/client.h"
#include "broker/link.h"
#include "config.h"
#include "http/certificate.h"
#include "http/server.h"
#include "kl_version.h"

#include <CLI/CLI.hpp>
#include <platform/failure.h>
#include <platform/service_host.h>
#include <platform/stop_requests.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Runs the service from the command line to a clean stop. The return value tells how it ended: 2
// for a bad command line or configuration, refused driver settings or a broker client that cannot
// be made, 1 for another exception after that, 0 for a requested stop, --help or --version.
int serve(int argc, char **argv) {
    CLI::App app{"kasix-service: HTTP and JSON over the fiscal-printer driver, one queue per "
                 "printer, receipts journaled and never printed twice"};
    std::string configPath, address, journal, portFile;
    // -1 stands for "not given", because 0 is a value of its own: --port 0 passes the test below
    // and replaces the file's port, while leaving the option out keeps it.
    int port = -1;
    app.add_option("-c,--config", configPath, "configuration file (JSON)")->required();
    app.add_option("--listen", address, "listen address (overrides listen.address)");
    app.add_option("--port", port, "listen port, 0 for any free one (overrides listen.port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--journal-dir", journal, "journal folder (overrides journal_dir)");
    app.add_option("--port-file", portFile, "write the bound port into this file when ready");
    app.set_version_flag("--version", std::string("kasix-service ") + KL_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end with 0; a wrong command line with 2, as a
        // bad configuration does (CLI11's own codes are above 100).
        return app.exit(e) == 0 ? 0 : 2;
    }

    service::Config config;
    try {
        config = service::loadConfig(configPath);
        if (!address.empty()) {
            config.address = address;
        }
        if (port >= 0) {
            config.port = port;
        }
        if (!journal.empty()) {
            config.journalDir = journal;
        }
        // Checked after the overrides, so that the merged settings are judged and a command-line
        // value meets the same checks as one from the file.
        service::checkConfig(config);
        if (config.broker.enabled()) {
            service::resolvePassword(config.broker);
        }
    } catch (const service::ConfigError &e) {
        std::fprintf(stderr, "kasix-service: %s\n", e.what());
        return 2;
    }

    // A stop request (SIGTERM, SIGINT) stops the service cleanly.
    platform::prepareStopRequests();

    try {
        service::WorkerSettings workers;
        workers.poll = std::chrono::milliseconds(config.statusPollMs);
        // Declared before the server, the host and the link, so it is destroyed after them: the
        // server's handler holds a plain pointer to this object and the host is built from it.
        std::unique_ptr<service::Api> api;
        try {
            api = std::make_unique<service::Api>(config, workers);
        } catch (const platform::Failure &f) {
            // The driver's settings of the environment (KASIX_OPERATOR_PASSWORD, ...).
            std::fprintf(stderr, "kasix-service: %s\n", f.description().c_str());
            return 2;
        }
        // The broker's client is made first: a build without one refuses here.
        std::unique_ptr<service::broker::Client> client;
        if (config.broker.enabled()) {
            try {
                client =
                    service::broker::makeClient(service::broker::clientSettings(config.broker));
            } catch (const service::broker::ClientError &e) {
                std::fprintf(stderr, "kasix-service: broker: %s\n", e.what());
                return 2;
            }
        }
        service::http::Settings http;
        http.address = config.address;
        http.port = static_cast<uint16_t>(config.port);
        http.maxBodyBytes = config.maxBodyBytes;
        http.maxConnections = config.maxConnections;
        http.log = [](const std::string &s) {
            std::fprintf(stderr, "kasix-service: %s\n", s.c_str());
        };
        std::string fingerprint;
        // selfSigned is tested first and wins over a configured certificate. With neither, the
        // fingerprint stays empty and no certificate line is logged below.
        if (config.selfSigned) {
            const auto cert = service::http::loopbackCertificate(
                (std::filesystem::path(config.journalDir) / "tls").string());
            http.certificateFile = cert.certificateFile;
            http.keyFile = cert.keyFile;
            fingerprint = cert.fingerprint;
        } else if (!config.certificateFile.empty()) {
            http.certificateFile = config.certificateFile;
            http.keyFile = config.keyFile;
            fingerprint = service::http::certificateFingerprint(config.certificateFile);
        }
        api->setFingerprint(fingerprint);
        service::Api *a = api.get();
        service::http::Server server(
            http,
            [a](service::http::Request req, service::http::Reply reply) {
                a->handle(std::move(req), std::move(reply));
            },
            &service::Api::problemResponse);
        const char *scheme = http.certificateFile.empty() ? "http" : "https";
        // The port is asked of the server, not of the configuration: with port 0 only the server
        // knows which one it got.
        std::fprintf(stderr, "kasix-service: listening on %s://%s:%u/\n", scheme,
                     config.address.c_str(), server.port());
        if (!fingerprint.empty()) {
            std::fprintf(stderr, "kasix-service: certificate SHA-256 %s\n", fingerprint.c_str());
        }
        server.start();
        // Lends the API the server's timer. The lambda refers to the server, so the API has to be
        // stopped while the server object still exists, as the end of this block does.
        api->start([&server](std::chrono::milliseconds d, std::function<void()> f) {
            server.after(d, std::move(f));
        });
        std::unique_ptr<service::broker::Host> host;
        std::unique_ptr<service::broker::Link> link;
        // `client` is set only with the broker enabled; otherwise host and link stay null and the
        // stop below skips the link. `host` is declared before `link`, so it outlives it.
        if (client) {
            host = service::broker::apiHost(*api);
            link = std::make_unique<service::broker::Link>(config, *host, std::move(client));
            link->start();
            std::fprintf(stderr, "kasix-service: broker %s, site %s, till %s\n",
                         config.broker.url.c_str(), config.broker.site.c_str(),
                         config.broker.till.c_str());
        }
        if (!portFile.empty()) {
            // The unnamed stream closes at the end of its statement, so the port is written out
            // under the temporary name before the rename; whoever waits for the final name does
            // not meet a half-written file.
            std::string tmp = portFile + ".tmp";
            std::ofstream(tmp) << server.port() << "\n";
            std::rename(tmp.c_str(), portFile.c_str());
        }
        platform::StopRequest stop;
        stop.wait();
        // Only stop() is called here; the link object itself lives until the block ends, so it
        // still exists while api->stop() lets the workers finish.
        if (link) {
            link->stop();
        }
        server.stop();
        // The workers end before the link goes: their answers still reach it.
        api->stop();
        stop.end();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kasix-service: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

// As the system's service or in a console (platform/service_host.h).
int main(int argc, char **argv) {
    return platform::runServiceOrConsole(argc, argv, "kasix-service", serve);
}
