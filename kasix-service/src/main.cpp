// kasix-service: a local HTTP and JSON service over the fiscal-printer driver.
#include "config.h"
#include "kl_version.h"
#include "server.h"

#include <CLI/CLI.hpp>

#include <platform/stop_requests.h>

#include <cstdio>
#include <fstream>

int main(int argc, char **argv) {
    CLI::App app{"kasix-service: HTTP and JSON over the fiscal-printer driver, one queue per "
                 "printer, receipts journaled and never printed twice"};
    std::string configPath, address, journal, portFile;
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
        service::checkConfig(config);
    } catch (const service::ConfigError &e) {
        std::fprintf(stderr, "kasix-service: %s\n", e.what());
        return 2;
    }

    // A stop request (SIGTERM, SIGINT) stops the service cleanly.
    platform::prepareStopRequests();

    try {
        service::Server server(config);
        int bound = server.bind();
        if (bound < 0) {
            std::fprintf(stderr, "kasix-service: cannot listen on %s port %d\n",
                         config.address.c_str(), config.port);
            return 1;
        }
        std::fprintf(stderr, "kasix-service: listening on http://%s:%d/\n", config.address.c_str(),
                     bound);
        if (!portFile.empty()) {
            std::string tmp = portFile + ".tmp";
            std::ofstream(tmp) << bound << "\n";
            std::rename(tmp.c_str(), portFile.c_str());
        }
        auto endWatch = platform::watchStopRequests([&server] { server.stop(); });
        server.run();
        endWatch();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kasix-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
