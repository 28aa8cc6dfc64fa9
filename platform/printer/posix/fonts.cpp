// Fonts through fontconfig and cairo's FreeType faces. The "Draft N cpi"
// resident fonts of a draft printer are FreeMono, pinned by family name (its
// advance is exactly 0.6 em and its line 1.0 em); the page code scales it to
// the pitch. Every other name is matched by fontconfig, which substitutes the
// nearest installed font. Each thread keeps the faces of its last 16 fonts.
#include "backend.h"

#include "platform/printer_text.h"
#include "platform/utf.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::printer::posix {

namespace {

// Turns a font name and weight into a cairo face, once per thread for each pair that succeeds.
// resolveFont looks in the thread's cache, asks draftPitch whether the name is a draft one, lets
// match query fontconfig, and builds the face from the pattern found. Callers borrow the face: the
// cache owns the reference, so a holder that may outlast the cache has to take its own.
constexpr const char *kDraftFamily = "FreeMono";

// The faces of the fonts a thread used last, so that switching between a
// document's few fonts finds them at once. It holds at most kFontCacheSize
// of them and forgets the one used longest ago when another comes: a face
// in use stays alive through the reference its printer keeps.
constexpr size_t kFontCacheSize = 16;

struct FontCache {
    struct Entry {
        std::u16string name;
        bool bold;
        FontChoice choice;
        uint64_t lastUse;
    };
    std::vector<Entry> entries;
    uint64_t uses = 0;

    const FontChoice *find(const std::u16string &name, bool bold) {
        for (Entry &e : entries) {
            if (e.bold == bold && e.name == name) {
                e.lastUse = ++uses;
                return &e.choice;
            }
        }
        return nullptr;
    }
    void add(const std::u16string &name, bool bold, const FontChoice &choice) {
        if (entries.size() >= kFontCacheSize) {
            auto oldest = std::min_element(
                entries.begin(), entries.end(),
                [](const Entry &a, const Entry &b) { return a.lastUse < b.lastUse; });
            cairo_font_face_destroy(oldest->choice.face);
            entries.erase(oldest);
        }
        entries.push_back(Entry{name, bold, choice, ++uses});
    }
    ~FontCache() {
        for (Entry &e : entries) {
            cairo_font_face_destroy(e.choice.face);
        }
    }
};

thread_local FontCache cache;

// Returns a pattern the caller must destroy, or null. Both substitution calls have to come before
// FcFontMatch: they apply the configured rules and fill in properties left unset.
FcPattern *match(const std::string &family, bool bold) {
    FcPattern *pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return nullptr;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return found;
}

// A pattern can list several family names, so they are compared in turn, ignoring case.
bool hasFamily(FcPattern *pattern, const char *family) {
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8 *>(family)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

FontChoice resolveFont(const std::u16string &name, bool bold) {
    if (const FontChoice *cached = cache.find(name, bold)) {
        return *cached;
    }

    FontChoice choice;
    choice.draftPitch = draftPitch(name);
    const std::string family = choice.draftPitch ? kDraftFamily : utf::toUtf8(name);
    FcPattern *found = match(family, bold);
    if (found == nullptr) {
        fail(PrinterCode::FontUnavailable, "no installed font can stand for \"" +
                                               utf::toUtf8(name) +
                                               "\" (fontconfig found no font at all)");
    }
    if (choice.draftPitch && !hasFamily(found, kDraftFamily)) {
        FcPatternDestroy(found);
        fail(PrinterCode::FontUnavailable,
             "the draft font \"" + utf::toUtf8(name) +
                 "\" needs the FreeMono font (package fonts-freefont-ttf), which is not installed");
    }
    choice.face = cairo_ft_font_face_create_for_pattern(found);
    FcPatternDestroy(found);
    if (cairo_font_face_status(choice.face) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_font_face_status(choice.face));
        cairo_font_face_destroy(choice.face);
        fail(PrinterCode::FontUnavailable,
             "the font \"" + utf::toUtf8(name) + "\" cannot be loaded: " + why);
    }
    cache.add(name, bold, choice);
    return choice;
}

double fontLineHeightPt(const FontChoice &font, double sizePt) {
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_matrix_t fontMatrix;
    cairo_matrix_init_scale(&fontMatrix, sizePt, sizePt);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_scaled_font_t *scaled =
        cairo_scaled_font_create(font.face, &fontMatrix, &identity, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_scaled_font_status(scaled));
        cairo_scaled_font_destroy(scaled);
        fail(PrinterCode::FontUnavailable, "the font cannot be used: " + why);
    }
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaled, &extents);
    cairo_scaled_font_destroy(scaled);
    return extents.height;
}

} // namespace platform::printer::posix
