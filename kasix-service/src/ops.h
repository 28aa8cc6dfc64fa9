// The printer operations the service offers, each run on the printer's worker
// thread with its Kasix object, and each turned into a Reply. Receipts run
// step by step through the journal and resume after an interruption.
#pragma once

#include "journal.h"
#include "receipt.h"
#include "worker.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kasix {
class Kasix;
}

namespace service {

inline constexpr const char *kProblemPrefix = "urn:kasix-service:";

// An application/problem+json reply with a stable type (the part after the
// prefix).
Reply problem(int status, const std::string &type, const std::string &title,
              const std::string &detail, nlohmann::json extra = nlohmann::json::object());

// The printer's status: its bytes, every raised message line, named flags and
// the open receipt; a problem when the printer does not answer.
Reply readStatus(kasix::Kasix &k);

// One journaled request: the same id again replays the stored reply and sends
// nothing, the same id with another body is refused, an earlier attempt whose
// outcome is unknown is reported and never repeated.
struct RequestKey {
    std::string printer, id, kind, hash;
    nlohmann::json summary;
};
Reply journaled(Journal &journal, const RequestKey &key, const std::function<Reply()> &work);

// A whole receipt, journaled step by step; the same id resumes it.
Reply runReceipt(kasix::Kasix &k, Journal &journal, const RequestKey &key,
                 const ReceiptRequest &receipt);

Reply cashEntry(kasix::Kasix &k, double amount);
Reply dailyReport(kasix::Kasix &k, bool zeroing);
Reply dayTotals(kasix::Kasix &k);
Reply readClock(kasix::Kasix &k);
Reply setClock(kasix::Kasix &k, const std::string &date, const std::string &time);
struct FiscalMemoryReport {
    bool byNumbers = false;
    bool detailed = false;
    std::string fromDate, toDate;
    int fromNumber = 0, toNumber = 0;
};
Reply fiscalMemoryReport(kasix::Kasix &k, const FiscalMemoryReport &r);
Reply fiscalMemoryTotals(kasix::Kasix &k, const std::string &from, const std::string &to);
Reply setHeaderLine(kasix::Kasix &k, int line, const std::string &text);
Reply rawCommand(kasix::Kasix &k, const std::string &command);

// The answer to a request whose id the journal holds, when nothing is to be
// sent: another body, a stored result, an abandoned request.
std::optional<Reply> settledAnswer(const JournalRequest &existing, const RequestKey &key);

// A replay of a stored reply.
Reply storedReply(const JournalRequest &r);

} // namespace service
