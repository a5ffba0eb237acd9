/*
 * Builds an engine's input text from an utterance, element by element, with SSML 1.0 as the
 * concrete form. The elements go between start and end in their given order; opening and closing
 * tags come from separate elements, so their balance rests on the utterance. Plain text and
 * attribute values pass through escape, while ready-made SSML is parsed with libxml2 and written
 * out again. The converters keep no state between calls, and a malformed SSML fragment ends the
 * whole conversion with a ValueError.
 */
#include "lexivore/speechdriver/ssml_converter.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>

#include "lexivore/errors.h"

namespace lexivore::speechdriver {

namespace {
bool xml_allowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence at `i` and its code point; 0 when it is malformed.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop reads s[i + k]; text cut off inside a sequence counts as
    // malformed.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 82 hex, then 20AC,
        // the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The least code point for each length, indexed by n, turns overlong forms away: C0 AF would
    // decode to 2F, which is below 80. Surrogates and values above 10FFFF pass here and are left
    // to xml_allowed.
    static constexpr char32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n]) return 0;
    return n;
}

// The name goes out as it is; the value is escaped, quotes included, so it cannot end the
// attribute early.
std::string attribute(std::string_view name, std::string_view value) {
    std::string out(name);
    out += "=\"";
    out += BaseSpeechConverter::escape(value);
    out += '"';
    return out;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
}  // namespace

// Works in one pass, so an ampersand written here is not escaped again. Text that arrives already
// escaped is escaped a second time.
std::string BaseSpeechConverter::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = decode_one(text, i, cp);
        if (n == 0) {  // a stray byte: one blank for it
            out += ' ';
            // Stepping one byte lets decoding pick up at the next valid character; the overlong C0
            // AF becomes two blanks. A well-formed but forbidden sequence such as ED A0 80, a
            // surrogate, becomes one blank for its three bytes.
            ++i;
            continue;
        }
        if (!xml_allowed(cp)) {
            out += ' ';
        } else if (n > 1) {
            out.append(text.substr(i, n));
        } else {
            switch (cp) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    out += static_cast<char>(cp);
            }
        }
        i += n;
    }
    return out;
}

// Content must hold the type that belongs to kind; where std::get is used, a mismatch throws
// bad_variant_access.
std::string BaseSpeechConverter::element(const SpeechElement& e) const {
    switch (e.kind) {
        case SpeechElementKind::text:
            return text(e.text());
        case SpeechElementKind::ssml:
            return ssml(e.text());
        case SpeechElementKind::sentence:
            return sentence(e.text());
        case SpeechElementKind::bookmark:
            return bookmark(e.text());
        case SpeechElementKind::pause:
            return pause(std::get<PauseValue>(e.content));
        case SpeechElementKind::audio:
            return audio(e.text());
        case SpeechElementKind::start_paragraph:
            return start_paragraph();
        case SpeechElementKind::end_paragraph:
            return end_paragraph();
        case SpeechElementKind::start_voice:
            return start_voice(std::get<VoiceInfo>(e.content));
        case SpeechElementKind::end_voice:
            return end_voice();
        case SpeechElementKind::start_emph:
            return start_emph(std::get<EmphSpec>(e.content));
        case SpeechElementKind::end_emph:
            return end_emph();
        case SpeechElementKind::start_prosody:
            return start_prosody(std::get<Prosody>(e.content));
        case SpeechElementKind::end_prosody:
            return end_prosody(std::get<Prosody>(e.content));
    }
    return {};
}

std::string BaseSpeechConverter::convert(const SpeechUtterance& utterance,
                                         const std::optional<i18n::LocaleInfo>& locale) const {
    std::string out = start(locale);
    bool first = true;
    for (const auto& e : utterance) {
        // An element that yields nothing still gets its line break: text a, a pause of 0 and text
        // b give a, an empty line, then b.
        if (!first) out += '\n';
        first = false;
        out += element(e);
    }
    out += end();
    return out;
}

std::string SsmlSpeechConverter::start(const std::optional<i18n::LocaleInfo>& locale) const {
    return "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" " +
           attribute("xml:lang", locale ? locale->ietf_tag() : "en") + ">";
}

std::string SsmlSpeechConverter::ssml(const std::string& content) const {
    // No network, no DTD, no entity expansion; errors come back as an exception, not on stderr.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, "UTF-8", options));
    if (!doc) {
        const xmlError* err = xmlGetLastError();
        std::string message = err && err->message ? err->message : "not well-formed";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw ValueError("Invalid SSML: " + message);
    }
    if (doc->intSubset != nullptr) {
        // Entities declared there could not be kept inside our own document.
        throw ValueError("Invalid SSML: a document type declaration is not allowed");
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    std::string out;
    bool seen_element = false;
    // Text ahead of the first child element is left out, as are comments at this level: a root
    // holding "intro", an element p and then "more" gives p and "more". A root with text alone
    // gives an empty string.
    for (xmlNode* n = root ? root->children : nullptr; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            seen_element = true;
            std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
            // Dumps the element without the text that follows it, hence the branch below. Format 0
            // adds no indentation, which would change the content.
            if (xmlNodeDump(buffer.get(), doc.get(), n, 0, 0) >= 0) {
                out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                           static_cast<std::size_t>(xmlBufferLength(buffer.get())));
            }
        } else if (seen_element &&
                   (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE)) {
            // The parser has already resolved the escapes, so they must be put back; a CDATA
            // section comes out as ordinary escaped text.
            const auto* t = reinterpret_cast<const char*>(n->content);
            out += escape(t ? t : "");
        }
    }
    return out;
}

std::string SsmlSpeechConverter::sentence(const std::string& content) const {
    return "<s>" + escape(content) + "</s>";
}

std::string SsmlSpeechConverter::bookmark(const std::string& name) const {
    return "<mark " + attribute("name", name) + "/>";
}

std::string SsmlSpeechConverter::pause(const PauseValue& pause) const {
    if (const auto* spec = std::get_if<PauseSpec>(&pause)) {
        return "<break " + attribute("strength", ssml_identifier(*spec)) + "/>";
    }
    const auto ms = std::get<std::int64_t>(pause);
    // A length of 0 or less writes no tag, while 250 gives a break of 250ms.
    if (ms <= 0) return {};
    return "<break " + attribute("time", std::to_string(ms) + "ms") + "/>";
}

std::string SsmlSpeechConverter::audio(const std::string& uri) const {
    return "<audio " + attribute("src", uri) + "/>";
}

std::string SsmlSpeechConverter::start_voice(const VoiceInfo& voice) const {
    return "<voice " + attribute("name", voice.name) + ">";
}

std::string SsmlSpeechConverter::start_emph(EmphSpec emph) const {
    return "<emphasis " + attribute("level", ssml_identifier(emph)) + ">";
}

// Writes just the attributes that are set. With none set the tag still goes out, because
// end_prosody closes it regardless. Pitch is a bare number with no unit; rate and volume are
// either a named level or the caller's own text. The extra blanks between attributes mean nothing
// in XML.
std::string SsmlSpeechConverter::start_prosody(const Prosody& p) const {
    std::string out = "<prosody ";
    if (p.pitch) out += " " + attribute("pitch", std::to_string(*p.pitch)) + " ";
    if (p.rate) {
        const std::string value = std::holds_alternative<RateSpec>(*p.rate)
                                      ? std::string(ssml_identifier(std::get<RateSpec>(*p.rate)))
                                      : std::get<std::string>(*p.rate);
        out += " " + attribute("rate", value) + " ";
    }
    if (p.volume) {
        const std::string value =
            std::holds_alternative<VolumeSpec>(*p.volume)
                ? std::string(ssml_identifier(std::get<VolumeSpec>(*p.volume)))
                : std::get<std::string>(*p.volume);
        out += " " + attribute("volume", value) + " ";
    }
    out += ">";
    return out;
}

// Has no data members and const operations, so several engines can share it. The extern
// declaration in the header gives this const object external linkage.
const SsmlSpeechConverter ssml_converter{};

}  // namespace lexivore::speechdriver
