#include "Dnevnik.h"

#include "codepage/codepage.h"
#include "kasix/protocol.h"
#include "korvan/codes.h"

#include <vector>

namespace kasix::dnevnik {

namespace {

void kodSoZnacenje(supportlog::Line &line, const SerialCode &k) {
    line.word(std::to_string(k.code)).word(k.name).utf8(k.meaning);
}

// The status lines of the bits set in the status bytes, in the table's order,
// each without its trailing blanks, joined by "; ".
Text podignatiPoraki(const std::vector<uint8_t> &bajti) {
    Text out;
    for (const protocol::FlagRow &r : protocol::kFlags) {
        if (r.line == nullptr || r.byte >= bajti.size() || (bajti[r.byte] & (1u << r.bit)) == 0) {
            continue;
        }
        std::string_view t(r.line);
        while (!t.empty() && t.back() == ' ') {
            t.remove_suffix(1);
        }
        if (!out.empty()) {
            out += u"; ";
        }
        out.append(t.begin(), t.end());
    }
    return out;
}

} // namespace

SerialCode opisNaKod(const char *function, int32_t code, const std::string &greskaNaVcituvac) {
    SerialCode k;
    k.function = function;
    k.code = code;
    if (code == kSerialLibraryNotFound) {
        k.name = "kSerialLibraryNotFound";
        k.meaning = "serial library not found (" + greskaNaVcituvac + ")";
    } else if (code == kSerialEntryPointNotFound) {
        k.name = "kSerialEntryPointNotFound";
        k.meaning = "the serial library lacks a function (" + greskaNaVcituvac + ")";
    } else {
        const korvan::CodeMeaning &row = korvan::codeMeaning(code);
        k.name = row.name;
        k.meaning = row.meaning;
    }
    return k;
}

std::string redNaRazmena(uint8_t seq, std::u16string_view komanda, const KomModul::Ishod &ishod,
                         std::u16string_view rezultat, std::u16string_view status,
                         const codepage::CodePage &page, Trae trae) {
    supportlog::Line line("exchange");
    line.number("seq", static_cast<int64_t>(seq)).command("command", komanda);
    if (ishod.odbieno != nullptr) {
        line.word("not sent:").word(ishod.odbieno);
        return line.str();
    }
    const SerialCode k =
        opisNaKod("WriteCommand", ishod.kod,
                  ishod.greskaNaVcituvac ? ishod.greskaNaVcituvac->description() : std::string());
    line.word("-> WriteCommand");
    kodSoZnacenje(line, k);
    if (k.completed()) {
        // Every byte decodes to a character that encodes back to it.
        std::vector<uint8_t> bajti;
        for (char16_t c : status) {
            bajti.push_back(page.toByte(c).value_or(static_cast<uint8_t>('?')));
        }
        line.text("data", rezultat).bytes("status", bajti);
        if (const Text podignati = podignatiPoraki(bajti); !podignati.empty()) {
            line.text("raised", podignati);
        }
    }
    line.elapsed(trae);
    return line.str();
}

std::string redNaBiblioteka(const char *function, const char *imeNaArgument, int32_t argument,
                            const SerialCode &k, Trae trae) {
    supportlog::Line line(function);
    line.number(imeNaArgument, static_cast<int64_t>(argument)).word("->");
    kodSoZnacenje(line, k);
    line.elapsed(trae);
    return line.str();
}

void rezultat(supportlog::Line &line, bool value) {
    line.word(value ? "-> true" : "-> false");
}

void rezultat(supportlog::Line &line, int32_t value) {
    line.word("-> " + std::to_string(value));
}

void rezultat(supportlog::Line &line, int16_t value) {
    rezultat(line, static_cast<int32_t>(value));
}

void rezultat(supportlog::Line &line, const Text &value) {
    line.word("->").text(value);
}

} // namespace kasix::dnevnik
