// The typed native layer: exact decimals and types in, the printer's fields
// checked before anything is sent, the same command builders and channel as
// the automation class, and the answers decoded.
#include "kasix/printer.h"

#include "Kanal.h"
#include "Naredbi.h"
#include "Odgovori.h"
#include "Polinja.h"
#include "codepage/codepage.h"
#include "korvan/korvan.h"
#include "korvan/password_field.h"
#include "platform/failure.h"
#include "platform/settings.h"
#include "platform/utf.h"

#include <cmath>
#include <limits>

namespace kasix {

namespace {

// The limits are held as exact minor units, so the comparisons below involve no rounding. A value
// equal to the limit is still accepted.
constexpr Money kMaxAmount = Money::fromMinor(protocol::kMaxAmountMinor);
constexpr Quantity kMaxQuantity = Quantity::fromMinor(protocol::kMaxQuantityMinor);

Text utf16(const std::string &s) {
    return platform::utf::toUtf16(s);
}

// Widens byte by byte, which is right for ASCII only. It serves digits, separators and the
// password; free text has to go through utf16.
Text ascii(const std::string &s) {
    return Text(s.begin(), s.end());
}

// Works for 0 to 99 only: 7 gives "07", but 100 would give ":0". Callers therefore check the range
// first or pass a year modulo 100.
std::string two(int v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The years are limited to one century because the commands carry just two digits of the year. The
// month is checked before it indexes kDays. 29 February 2024 passes as 28 + 1, while 29 February
// 2023 does not.
bool realDay(const CivilDate &d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 2000 || d.year > 2099 || d.month < 1 || d.month > 12 || d.day < 1) {
        return false;
    }
    return d.day <= kDays[d.month - 1] + (d.month == 2 && leap(d.year) ? 1 : 0);
}

// ddMMyy, as the fiscal-memory commands take a day.
Text ddMMyy(const CivilDate &d) {
    return ascii(two(d.day) + two(d.month) + two(d.year % 100));
}

// An empty optional stands for a good field, so the checks can return this call directly and
// callers can test the result in an `if`.
std::optional<FieldProblem> problem(const char *field, std::string why) {
    return FieldProblem{field, std::move(why)};
}

// Zero is a matter for the caller: a sale line may have the price 0, but a payment that names an
// amount must name more than 0.
std::optional<FieldProblem> amountProblem(const char *field, Money m, bool zeroAllowed) {
    if (m.minor() < 0 || (!zeroAllowed && m.minor() == 0)) {
        return problem(field, zeroAllowed ? "must not be negative" : "must be more than 0");
    }
    if (m > kMaxAmount) {
        return problem(field, "is more than the printer's largest amount " + kMaxAmount.text());
    }
    return std::nullopt;
}

} // namespace

// Works on exact thousandths: 14.999 is still B and 15.000 is A. Negative rates fall below the
// first bound and give V.
TaxGroup taxGroupForRate(Percent rate) {
    if (rate < Percent::fromMinor(1)) { // 0.001 %
        return TaxGroup::V;
    }
    if (rate >= Percent::fromUnits(15)) {
        return TaxGroup::A;
    }
    return TaxGroup::B;
}

TaxGroup taxGroupForRate(float rate) {
    // The float's exact value rounded down to thousandths compares with the
    // bounds 0.001 and 15 exactly as the value itself does; a float times
    // 1000 is exact in a double. Beyond ±10^12 % only the sign matters.
    const double clamped = std::fmax(-1e12, std::fmin(1e12, static_cast<double>(rate)));
    // Rounding down matters near the bounds: 14.9996 becomes 14999 thousandths and stays in B,
    // where rounding to nearest would make it 15000 and A. The clamp keeps the product within
    // ±1e15, which int64_t can hold; converting a double beyond its range is undefined.
    return taxGroupForRate(Percent::fromMinor(static_cast<int64_t>(std::floor(clamped * 1000.0))));
}

const char *taxGroupName(TaxGroup group) {
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // name. The last case leaves through the final return, which gives every path a value.
    switch (group) {
    case TaxGroup::A:
        return "А";
    case TaxGroup::B:
        return "Б";
    case TaxGroup::V:
        break;
    }
    return "В";
}

const char *outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Done:
        return "done";
    case Outcome::Refused:
        return "refused";
    case Outcome::Unexpected:
        return "unexpected";
    case Outcome::NoAnswer:
        return "no-answer";
    case Outcome::NotOpen:
        return "not-open";
    case Outcome::Invalid:
        return "invalid";
    case Outcome::NoLibrary:
        break;
    }
    return "no-library";
}

// The port comes first, then the entries in the order of `values`. Each line ends in a line feed,
// the last one too.
std::string PortSettings::block() const {
    std::string out = "KORVAN_PORT=" + device + "\n";
    for (const auto &[name, value] : values) {
        out += name + "=" + value + "\n";
    }
    return out;
}

DriverSettings DriverSettings::fromEnvironment() {
    DriverSettings s;
    const auto password = platform::readSetting("KASIX_OPERATOR_PASSWORD");
    // A missing or empty setting leaves the password that DriverSettings starts with. The check
    // below runs on whichever value results.
    if (password && !password->empty()) {
        s.operatorPassword = *password;
    }
    if (!polinja::ValidnaLozinka(s.operatorPassword)) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The setting KASIX_OPERATOR_PASSWORD must be four decimal digits");
    }
    s.codePage = codepage::activeCodePage().number();
    s.logFile = platform::readSetting("KASIX_LOG").value_or("");
    return s;
}

Printer::Printer(DriverSettings settings, platform::SerialLibrary *serial,
                 const platform::Clock *clock)
    : settings_(std::move(settings)) {
    // Checked again here because a caller may fill DriverSettings by hand instead of using
    // fromEnvironment. Both checks throw before the channel is created, so rejected settings open
    // no log.
    if (!polinja::ValidnaLozinka(settings_.operatorPassword)) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The operator password must be four decimal digits");
    }
    const codepage::CodePage *page = codepage::CodePage::byNumber(settings_.codePage);
    if (page == nullptr) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The code page must be 1250, 1251 or 1252");
    }
    kanal_ = std::make_unique<detail::Kanal>(clock, serial, Kasix::LoaderFailures::AsCodes, page,
                                             "Printer");
    kanal_->OtvoriDnevnik(settings_.logFile);
}

Printer::~Printer() {
    // Gives the port back when the object goes away; close does nothing if the port was closed
    // before.
    close();
}

SerialCode Printer::open(const PortSettings &port) {
    // An open port must be closed first, because the next line overwrites the only handle kept for
    // it.
    close();
    // The handle is stored even when opening fails. Only a value above 0 counts as open, so
    // isOpen, close and exchange all treat a failed one as closed, and the returned serial code
    // tells the reason.
    kanal_->PortHandle = kanal_->InitCommWithSettings(port.block());
    return kanal_->lastSerialCode();
}

SerialCode Printer::open(uint8_t port) {
    close();
    kanal_->TekovenPort = port;
    kanal_->PortHandle = kanal_->InitComm(port);
    return kanal_->lastSerialCode();
}

void Printer::close() {
    // Setting the handle to 0 after closing makes a second call harmless, such as the destructor's
    // after an explicit close.
    if (kanal_->PortHandle > 0) {
        kanal_->CloseComm(kanal_->PortHandle);
        kanal_->PortHandle = 0;
    }
}

bool Printer::isOpen() const {
    return kanal_->PortHandle > 0;
}

SerialCode Printer::lastSerialCode() const {
    return kanal_->lastSerialCode();
}

std::vector<std::string> Printer::statusLines(const protocol::StatusBytes &bytes) {
    std::vector<std::string> out;
    for (const protocol::FlagRow &r : protocol::kFlags) {
        // Flags without a line of text are skipped even when set. The result follows the order of
        // kFlags, not the urgency of the flags.
        if (r.line != nullptr && bytes.has(r.flag)) {
            std::string line = r.line;
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            out.push_back(line);
        }
    }
    return out;
}

// Reports the first problem with its character position, counted from 1. The field name stays
// empty, since only the caller knows which field the text belongs to, and callers fill it in.
std::optional<FieldProblem> Printer::checkText(const std::string &text, size_t width) const {
    const codepage::CodePage &page = kanal_->page();
    const Text t = utf16(text);
    size_t characters = 0;
    for (size_t i = 0; i < t.size();) {
        const platform::utf::Decoded c = platform::utf::decodeUtf16(t, i);
        i += c.length;
        ++characters;
        if (c.value < 0x20 || c.value == 0x7F) {
            return problem("", "holds a control character (code " + std::to_string(c.value) +
                                   ") at character " + std::to_string(characters));
        }
        // The order of the tests matters: a character that takes two UTF-16 units is refused
        // before the cast to char16_t, which would otherwise cut its value down to some other
        // character.
        if (!c.wellFormed || c.length != 1 || !page.toByte(static_cast<char16_t>(c.value))) {
            return problem("", "holds a character the printer cannot print (code page " +
                                   std::to_string(page.number()) + ") at character " +
                                   std::to_string(characters));
        }
    }
    // Tested after the loop, so an unprintable character is reported in preference to excess
    // length. Each character counted here has a byte in the code page.
    if (characters > width) {
        return problem("", "has " + std::to_string(characters) + " characters; the printer takes " +
                               std::to_string(width));
    }
    return std::nullopt;
}

// Checks quantity, price, their product and then the text, and returns only the first problem
// found. sell calls it before it builds the command.
std::optional<FieldProblem> Printer::check(const SaleLine &line) const {
    if (line.quantity.minor() <= 0) {
        return problem("quantity", "must be more than 0");
    }
    if (line.quantity > kMaxQuantity) {
        return problem("quantity",
                       "is more than the printer's largest quantity " + kMaxQuantity.text());
    }
    if (auto p = amountProblem("price", line.price, true)) {
        return p;
    }
    // lineAmount can come back without a value. That case is reported in the same way as a product
    // above the limit, and it must be tested before the dereference.
    const auto amount = lineAmount(line.price, line.quantity);
    if (!amount || *amount > kMaxAmount) {
        return problem("quantity", "price times quantity is more than the printer's largest "
                                   "amount " +
                                       kMaxAmount.text());
    }
    // Each character must be one the printer prints; then the description
    // must fit the printer's two lines as it splits them.
    if (auto p = checkText(line.text, std::numeric_limits<size_t>::max())) {
        p->field = "text";
        return p;
    }
    // A quantity of exactly 1 is not sent, and the split then uses a different width for the first
    // line. This condition must stay the same as the one in sell, or the check would judge a
    // different layout from the one sent.
    const bool withQuantity = line.quantity != Quantity::fromUnits(1);
    if (naredbi::PodeliOpis(utf16(line.text), withQuantity).cut) {
        return problem("text",
                       "does not fit the printer's two lines of " +
                           std::to_string(withQuantity ? protocol::kLineTextWidthWithQuantity
                                                       : protocol::kLineTextWidth) +
                           " and " + std::to_string(protocol::kLineTextWidth) + " characters");
    }
    return std::nullopt;
}

// A payment without an amount is valid, so the amount is checked only when present. The messages
// are checked either way.
std::optional<FieldProblem> Printer::check(const Payment &payment) const {
    if (payment.amount) {
        if (auto p = amountProblem("amount", *payment.amount, false)) {
            return p;
        }
    }
    const std::pair<const char *, const std::string *> messages[] = {
        {"message1", &payment.message1}, {"message2", &payment.message2}};
    for (const auto &[name, text] : messages) {
        // Leading blanks do not count towards the width: "  Hi" counts as 2 characters, and a
        // reported position starts from the first character that is not a blank. For an empty or
        // all-blank text the search gives npos, which std::min turns into the size, because substr
        // would throw on npos.
        const std::string trimmed =
            text->substr(std::min(text->find_first_not_of(' '), text->size()));
        if (auto p = checkText(trimmed, protocol::kMessageWidth)) {
            p->field = name;
            return p;
        }
    }
    return std::nullopt;
}

// Runs the exchange and keeps its outcome in last_. Attempts on a closed port are recorded too,
// but input refused by a field check never gets here and leaves last_ as it was.
template <typename T>
Result<T> Printer::send(const std::u16string &command) {
    Result<T> r = exchange<T>(command);
    last_ = r;
    return r;
}

// Takes one command through to a typed result. The port test, the sending, the refusal test and
// the decoding follow in that order, and each can end the exchange with its own outcome. The value
// is filled in only by the last step.
template <typename T>
Result<T> Printer::exchange(const std::u16string &command) {
    Result<T> r;
    // The password is masked before the command enters the result, because the result is handed to
    // the caller and also kept in last_. The unmasked command goes only to the channel.
    r.command = korvan::maskPassword(platform::utf::toUtf8(command));
    r.serial = kanal_->lastSerialCode();
    auto loader = [](const SerialCode &c) {
        return c.code == kSerialLibraryNotFound || c.code == kSerialEntryPointNotFound;
    };
    if (kanal_->PortHandle <= 0) {
        // Why the port is not open: a missing library is told as such.
        r.outcome = loader(r.serial) ? Outcome::NoLibrary : Outcome::NotOpen;
        return r;
    }
    Text data, status;
    const bool completed = kanal_->PratiKomanda(command, data, status);
    // Read again because the code taken before sending describes the earlier state of the port,
    // not this exchange.
    r.serial = kanal_->lastSerialCode();
    if (!completed) {
        r.outcome = loader(r.serial) ? Outcome::NoLibrary : Outcome::NoAnswer;
        return r;
    }
    const codepage::CodePage &page = kanal_->page();
    r.data = platform::utf::toUtf8(data);
    // Decoded ahead of the refusal test, so a refused command also reports the printer's status
    // bytes and its raw data.
    r.status = odgovori::StatusniBajti(status, page);
    if (odgovori::Odbivanje(data)) {
        r.outcome = Outcome::Refused;
        return r;
    }
    // The decoder is chosen at compile time by T. A new answer type needs a branch of its own
    // here; without one, the static_assert stops the build. Its condition depends on T, so it
    // takes effect only when such a type is used.
    if constexpr (std::is_same_v<T, Nothing>) {
        r.value = Nothing{};
    } else if constexpr (std::is_same_v<T, PrinterStatus>) {
        r.value = odgovori::Status(data, page);
    } else if constexpr (std::is_same_v<T, ReceiptNumbers>) {
        r.value = odgovori::BroeviNaSmetka(data);
    } else if constexpr (std::is_same_v<T, LineRegistered>) {
        r.value = odgovori::Red(data);
    } else if constexpr (std::is_same_v<T, PaymentTaken>) {
        r.value = odgovori::Plakanje(data);
    } else if constexpr (std::is_same_v<T, CashMoved>) {
        r.value = odgovori::Pari(data);
    } else if constexpr (std::is_same_v<T, DailyReport>) {
        r.value = odgovori::DnevenIzvestaj(data);
    } else if constexpr (std::is_same_v<T, DayTotals>) {
        r.value = odgovori::DnevniVkupni(data);
    } else if constexpr (std::is_same_v<T, DateTime>) {
        r.value = odgovori::Casovnik(data);
    } else if constexpr (std::is_same_v<T, MemoryReport>) {
        r.value = odgovori::FiskalenIzvestaj(data);
    } else if constexpr (std::is_same_v<T, Diagnostic>) {
        r.value = odgovori::Dijagnostika(data);
    } else {
        static_assert(sizeof(T) == 0, "no decoder for this answer");
    }
    // An answer that arrived but that the decoder could not read is Unexpected. Its text stays
    // available in r.data.
    r.outcome = r.value ? Outcome::Done : Outcome::Unexpected;
    return r;
}

namespace {

// Builds the result for input that failed a check. Nothing has been sent, so only the outcome, the
// field and the problem are set.
template <typename T>
Result<T> invalid(const FieldProblem &p) {
    Result<T> r;
    r.outcome = Outcome::Invalid;
    r.field = p.field;
    r.problem = p.problem;
    return r;
}

} // namespace

Result<PrinterStatus> Printer::status() {
    return send<PrinterStatus>(u"J");
}

Result<ReceiptNumbers> Printer::openReceipt(ReceiptKind kind) {
    return send<ReceiptNumbers>(
        naredbi::Otvoranje(kind == ReceiptKind::Refund, ascii(settings_.operatorPassword)));
}

Result<LineRegistered> Printer::sell(const SaleLine &line) {
    if (auto p = check(line)) {
        return invalid<LineRegistered>(*p);
    }
    naredbi::RedNaSmetka red;
    red.opis = utf16(line.text);
    // Compares exact decimals, so 1.001 is sent as a quantity. For exactly 1 the field stays
    // empty.
    if (line.quantity != Quantity::fromUnits(1)) {
        red.kolicina = ascii(line.quantity.printerText());
    }
    red.cena = ascii(line.price.printerText());
    red.grupa = polinja::ZnakNaGrupa(line.group, kanal_->page());
    red.marker = line.domestic;
    return send<LineRegistered>(naredbi::Red(red));
}

Result<PaymentTaken> Printer::pay(const Payment &payment) {
    if (auto p = check(payment)) {
        return invalid<PaymentTaken>(*p);
    }
    const Text m1 = utf16(payment.message1), m2 = utf16(payment.message2);
    // Without an amount the chosen way of payment is not sent either: the two fields go together
    // or not at all.
    if (!payment.amount) {
        return send<PaymentTaken>(naredbi::Plakanje(m1, m2, nullptr, nullptr));
    }
    // The enumerator's value is itself the character sent, so changing the values of that enum
    // changes the command.
    const Text way(1, static_cast<char16_t>(payment.way));
    const Text amount = ascii(payment.amount->printerText());
    return send<PaymentTaken>(naredbi::Plakanje(m1, m2, &way, &amount));
}

Result<ReceiptNumbers> Printer::closeReceipt(ReceiptKind kind) {
    return send<ReceiptNumbers>(naredbi::Zatvoranje(kind == ReceiptKind::Refund));
}

Result<CashMoved> Printer::cash(Money amount) {
    // The limit applies to the size of the amount, whatever its sign, so negative amounts pass as
    // well, and so does zero.
    if (amount.abs() > kMaxAmount) {
        return invalid<CashMoved>(
            {"amount", "is more than the printer's largest amount " + kMaxAmount.text()});
    }
    return send<CashMoved>(naredbi::VnesPari(ascii(amount.printerText())));
}

Result<Nothing> Printer::setHeaderLine(int line, const std::string &text) {
    if (line < 1 || line > protocol::kHeaderLines) {
        return invalid<Nothing>({"line", "must be 1 to 6"});
    }
    // Trimmed before the check, so blanks at either end do not count towards the paper width. The
    // text checked is the same one that is sent; it is turned back into UTF-8 only because
    // checkText takes that form.
    const Text trimmed = polinja::Trim(utf16(text));
    if (auto p = checkText(platform::utf::toUtf8(trimmed), protocol::kPaperWidth)) {
        p->field = "text";
        return invalid<Nothing>(*p);
    }
    return send<Nothing>(naredbi::Naslov(line, trimmed));
}

Result<DailyReport> Printer::dailyReport(ReportKind kind) {
    return send<DailyReport>(naredbi::DnevenIzvestaj(kind == ReportKind::Z));
}

Result<DayTotals> Printer::dayTotals() {
    return send<DayTotals>(u"A");
}

Result<DateTime> Printer::readClock() {
    return send<DateTime>(u">");
}

Result<DateTime> Printer::setClock(const DateTime &t) {
    // The date and time must be checked before `two` formats them, since it handles two-digit
    // numbers only.
    if (!realDay(t.date)) {
        return invalid<DateTime>({"date", "is not a day of the years 2000 to 2099"});
    }
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59) {
        return invalid<DateTime>({"time", "is not a time of day"});
    }
    // 5 March 2024 becomes "05-03-24". The dashes belong to this command; the fiscal-memory
    // commands take the same day as "050324".
    const Text date =
        ascii(two(t.date.day) + "-" + two(t.date.month) + "-" + two(t.date.year % 100));
    const Text time = ascii(two(t.hour) + ":" + two(t.minute) + ":" + two(t.second));
    return send<DateTime>(naredbi::NamestiCasovnik(date, time));
}

// byNumbers decides which half of the range is used, and the other half is ignored without being
// checked. Together with `detailed` it selects one of four command characters.
Result<MemoryReport> Printer::memoryReport(const MemoryRange &range) {
    if (range.byNumbers) {
        for (const auto &[name, n] :
             {std::pair{"from", range.fromNumber}, {"to", range.toNumber}}) {
            // The upper bound 9999 also guarantees that LNStr below yields exactly four digits,
            // for example 7 as "0007".
            if (n < 0 || n > protocol::kMaxClosureNumber) {
                return invalid<MemoryReport>({name, "must be a closure number from 0 to 9999"});
            }
        }
        if (range.fromNumber > range.toNumber) {
            return invalid<MemoryReport>({"to", "must not come before from"});
        }
        return send<MemoryReport>(naredbi::FiskalenIzvestaj(range.detailed ? u'I' : u'_',
                                                            polinja::LNStr(range.fromNumber, 4),
                                                            polinja::LNStr(range.toNumber, 4)));
    }
    for (const auto &[name, d] : {std::pair{"from", range.fromDate}, {"to", range.toDate}}) {
        if (!realDay(d)) {
            return invalid<MemoryReport>({name, "is not a day of the years 2000 to 2099"});
        }
    }
    return send<MemoryReport>(naredbi::FiskalenIzvestaj(
        range.detailed ? u'^' : u'O', ddMMyy(range.fromDate), ddMMyy(range.toDate)));
}

// Gathers the totals by sending the same command with three selectors, one after the other, for
// the same days. The dates are checked once, before the first is sent.
Result<MemoryTotals> Printer::memoryTotals(const CivilDate &from, const CivilDate &to) {
    for (const auto &[name, d] : {std::pair{"from", from}, {"to", to}}) {
        if (!realDay(d)) {
            return invalid<MemoryTotals>({name, "is not a day of the years 2000 to 2099"});
        }
    }
    MemoryTotals totals;
    Result<MemoryTotals> out;
    // Three exchanges; the result carries the last one sent.
    auto step = [&](int selector, auto &&take) {
        Result<Nothing> r =
            send<Nothing>(naredbi::FiskalniVkupni(ddMMyy(from), selector, ddMMyy(to)));
        // Copies only the part of the result that does not depend on the answer type. Doing so
        // before the outcome is tested lets a failed step report its own command, status and
        // outcome.
        static_cast<Exchange &>(out) = r;
        if (r.outcome != Outcome::Done) {
            return false;
        }
        // `take` works on UTF-16 like the other decoders, while the result holds UTF-8, so the
        // data is converted back. An answer it cannot read replaces Done with Unexpected.
        if (!take(platform::utf::toUtf16(r.data))) {
            out.outcome = Outcome::Unexpected;
            return false;
        }
        return true;
    };
    // The && chain stops at the first step that fails, so no further commands are sent after it.
    // In each lambda the comma expression stores the decoded numbers and then yields true; without
    // a decoded value the assignment is skipped.
    const bool ok = step(4,
                         [&](const Text &d) {
                             auto v = odgovori::VkupniPoGrupi(d);
                             return v && (totals.sales = *v, true);
                         }) &&
                    step(11,
                         [&](const Text &d) {
                             auto v = odgovori::VkupniPoGrupi(d);
                             return v && (totals.refunds = *v, true);
                         }) &&
                    step(14, [&](const Text &d) {
                        auto v = odgovori::SmetkiIZatvoranja(d);
                        return v && (totals.receipts = v->first, totals.closures = v->second, true);
                    });
    // The value is set only when all three steps succeeded, so a caller never receives partly
    // filled totals.
    if (ok) {
        out.value = totals;
    }
    return out;
}

Result<Diagnostic> Printer::diagnostic() {
    return send<Diagnostic>(u"G");
}

// Sends a command text as given, after checking its characters and length. No decoder is run, so
// an answer that is not a refusal counts as Done and the caller reads it from the result's data.
Result<Nothing> Printer::raw(const std::string &command) {
    if (command.empty()) {
        return invalid<Nothing>({"command", "must not be empty"});
    }
    const Text t = utf16(command);
    for (char16_t c : t) {
        if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F) {
            return invalid<Nothing>({"command", "holds a control character other than tab and "
                                                "line feed"});
        }
    }
    // Counts UTF-16 units after conversion, not the bytes of the UTF-8 input. A command of exactly
    // the maximum length is accepted.
    if (t.size() > KORVAN_MAX_COMMAND) {
        return invalid<Nothing>(
            {"command", "is longer than " + std::to_string(KORVAN_MAX_COMMAND) + " characters"});
    }
    return send<Nothing>(t);
}

} // namespace kasix
