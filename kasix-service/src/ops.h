// The printer operations the service offers, each run on the printer's worker
// thread with its kasix::Printer, and each turned into a Reply. Receipts run
// step by step through the journal and resume after an interruption.
#pragma once

#include "journal.h"
#include "json_input.h"
#include "receipt.h"
#include "worker.h"

#include <kasix/printer.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace service {

inline constexpr const char *kProblemPrefix = "urn:kasix-service:";

// An application/problem+json reply with a stable type (the part after the
// prefix).
Reply problem(int status, const std::string &type, const std::string &title,
              const std::string &detail, nlohmann::json extra = nlohmann::json::object());

// An amount as a JSON number with exactly its digits: the JSON library keeps
// numbers as binary doubles, which hold every amount of the printer's fields
// (at most 12 significant digits) and write it back digit for digit.

// The printer's status: its bytes, every raised status line, named flags and
// the open receipt; a problem when the printer does not answer.
Reply readStatus(kasix::Printer &p);

// One journaled request: the same id again replays the stored reply and sends
// nothing, the same id with another body is refused, an earlier attempt whose
// outcome is unknown is reported and never repeated.
struct RequestKey {
    std::string printer, id, kind, hash;
    nlohmann::json summary;
};
Reply journaled(Journal &journal, const RequestKey &key, const std::function<Reply()> &work);

// A whole receipt, journaled step by step; the same id resumes it. What the
// port's holder knows of the printer's last receipt spares the status
// request before it (the opening's answer confirms it).
Reply runReceipt(Context &c, Journal &journal, const RequestKey &key,
                 const ReceiptRequest &receipt);

// The way out of a till stuck on a receipt left open on the printer: with
// `finish`, the rest paid in `way` and the receipt closed; without, nothing
// sent (the till that opened it finishes it). Either way the journal's
// unfinished receipts of the printer are abandoned, so their ids are never
// sent again.
Reply settleOpenReceipt(Context &c, Journal &journal, const std::string &printer, bool finish,
                        kasix::PaymentWay way);

Reply cashEntry(kasix::Printer &p, kasix::Money amount);
Reply dailyReport(kasix::Printer &p, kasix::ReportKind kind);
Reply dayTotals(kasix::Printer &p);
Reply readClock(kasix::Printer &p);
Reply setClock(kasix::Printer &p, const kasix::DateTime &t);
Reply fiscalMemoryReport(kasix::Printer &p, const kasix::MemoryRange &r);
Reply fiscalMemoryTotals(kasix::Printer &p, const kasix::CivilDate &from,
                         const kasix::CivilDate &to);
Reply setHeaderLine(kasix::Printer &p, int line, const std::string &text);
Reply rawCommand(Context &c, const std::string &command);

// The answer to a request whose id the journal holds, when nothing is to be
// sent: another body, a stored result, an abandoned request.
std::optional<Reply> settledAnswer(const JournalRequest &existing, const RequestKey &key);

// A replay of a stored reply.
Reply storedReply(const JournalRequest &r);

} // namespace service
