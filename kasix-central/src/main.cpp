// kasix-central: every site's events, printer states and till links from the
// broker into PostgreSQL, each event once.
#include "central.h"
#include "config.h"
#include "kl_version.h"
#include "migrations.h"
#include "pg_store.h"
#include "subscriber.h"
#include "topic.h"

#include <CLI/CLI.hpp>
#include <platform/stop_requests.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// Goes to stderr as one line with the program's name in front. It is also handed to the Central
// and Subscriber objects below as their way to report.
void say(const std::string &line) {
    std::fprintf(stderr, "kasix-central: %s\n", line.c_str());
}

// Exit codes: 0 stopped on request, 1 a failure while running, 2 a bad
// command line or configuration, 3 a database whose schema cannot be used.
constexpr int kBadConfig = 2, kBadSchema = 3;

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"kasix-central: the chain's events, printer states and till links from the MQTT "
                 "broker into PostgreSQL, each event once"};
    std::string configPath, readyFile;
    bool migrateOnly = false;
    app.add_option("-c,--config", configPath, "configuration file (JSON)")->required();
    app.add_option("--ready-file", readyFile,
                   "write this file once the schema is current and the subscriptions stand");
    app.add_flag("--migrate", migrateOnly, "bring the database's schema up to date, then end");
    app.set_version_flag("--version", std::string("kasix-central ") + KL_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 also throws for --help and --version. Its exit() prints the text and returns 0 for
        // those two, and each other code it returns becomes 2.
        return app.exit(e) == 0 ? 0 : kBadConfig;
    }

    central::Config config;
    std::string conninfo, password;
    try {
        config = central::loadConfig(configPath);
        conninfo = central::readSecret(config.database, "the database's connection string");
        // The broker's password may be left out, and then stays an empty string. The database's
        // connection string may not: readSecret throws when it finds nothing.
        if (!config.broker.password.empty()) {
            password = central::readSecret(config.broker.password, "the broker's password");
        }
    } catch (const central::ConfigError &e) {
        say(e.what());
        return kBadConfig;
    }

    platform::prepareStopRequests();
    // Ended by its destructor on the ways out below, after what was made
    // after it is gone.
    platform::StopRequest stop;

    // Nothing is opened yet. The first statement sent through db connects, so a database that is
    // down shows up as a failed migrate in the loop below.
    central::PgConnection db(conninfo);
    try {
        const auto migrations = central::orderMigrations(central::builtInMigrations());
        // The wait doubles after each failed try and stops growing at ten seconds: 200, 400, 800,
        // 1600, 3200, 6400, then 10000 ms. An empty result from migrate means try again; an
        // exception means trying again would not help, and ends the program with code 3.
        std::chrono::milliseconds delay(200);
        while (true) {
            std::string error;
            if (const auto report = central::migrate(db, migrations, error)) {
                if (report->applied.empty()) {
                    say("the database's schema is at version " + std::to_string(report->to));
                } else {
                    say("the database's schema went from version " + std::to_string(report->from) +
                        " to " + std::to_string(report->to));
                }
                break;
            }
            say("the database is unavailable (" + error + "); trying again");
            // A stop request cuts the wait short. Giving up here counts as a stop on request,
            // hence code 0.
            if (stop.waitFor(delay)) {
                return 0;
            }
            delay = std::min(delay * 2, std::chrono::milliseconds(10000));
        }
    } catch (const central::MigrationError &e) {
        say(e.what());
        return kBadSchema;
    } catch (const central::SchemaError &e) {
        say(e.what());
        return kBadSchema;
    }
    if (migrateOnly) {
        return 0;
    }

    central::PgStore store(db, config.broker.clientId);
    central::Central loop(store, config.broker.prefix, config.maxMessageBytes, say);
    central::BrokerLink link;
    link.uri = central::clientUri(config.broker.url);
    link.clientId = config.broker.clientId;
    link.username = config.broker.username;
    link.password = password;
    link.caFile = config.broker.caFile;
    link.certFile = config.broker.certFile;
    link.keyFile = config.broker.keyFile;
    link.keepAliveS = config.broker.keepAliveS;
    link.sessionExpiryS = config.broker.sessionExpiryS;
    link.topics =
        central::subscriptions(config.broker.group, config.broker.prefix, config.broker.shared);
    bool ready = false;
    central::Subscriber broker(
        link, [&loop](std::string_view t, std::string_view p) { return loop.handle(t, p); }, say,
        [&] {
            // The callback may run more than once, but the flag lets the file be written a single
            // time. The temporary stream is closed at the end of its statement, before the rename,
            // so whoever waits for the file never finds it half written.
            if (!ready && !readyFile.empty()) {
                ready = true;
                const std::string tmp = readyFile + ".tmp";
                std::ofstream(tmp) << "ready\n";
                std::rename(tmp.c_str(), readyFile.c_str());
            }
        });
    if (!broker.start()) {
        return kBadConfig;
    }
    // waitFor returns false when the minute passes without a stop request, so the body is a report
    // once a minute.
    while (!stop.waitFor(std::chrono::seconds(60))) {
        const auto &c = loop.counters();
        say("stored " + std::to_string(c.stored) + ", repeats " + std::to_string(c.duplicates) +
            ", rejected " + std::to_string(c.rejected));
    }
    // A message being stored is finished; one that waits for the database
    // is left to the broker, unacknowledged.
    broker.pause();
    // The message in hand gets five seconds. Only when the broker is still not idle after that is
    // the loop told to stop.
    if (!broker.idle(std::chrono::seconds(5))) {
        loop.stop();
    }
    // Returning from main would destroy broker, loop, store and db while that message is still in
    // hand. _Exit runs no destructors and need not flush streams, hence the fflush before it.
    if (!broker.stop()) {
        say("stopped with a message not yet stored: the broker sends it again");
        std::fflush(stderr);
        std::_Exit(0);
    }
    stop.end();
    say("stopped");
    return 0;
}
