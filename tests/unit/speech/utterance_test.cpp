/*
 * Builds SpeechUtterance objects and compares the SSML that ssml_converter makes of them with
 * exact strings, down to blanks and line breaks. Elements are added in order by the add_ methods,
 * while paragraphs and styles are opened by a call that returns a scope object and closed when
 * that object is destroyed. That is why the tests wrap them in blocks and convert only afterwards.
 * The last test looks at the stored elements themselves.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lexivore/errors.h"
#include "lexivore/speechdriver/ssml_converter.h"
#include "lexivore/speechdriver/utterance.h"

namespace lexivore::speechdriver {
namespace {

// The opening tag convert() writes when it is given no locale; the language is then en.
const std::string kStart =
    "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"en\">";

// Returns what stands between the speak tags; 8 is the length of the closing tag. The EXPECT lines
// do not stop the function, so a wrong opening tag is reported and the cut is still made by
// length.
std::string body(const SpeechUtterance& u) {
    const std::string all = ssml_converter.convert(u);
    EXPECT_TRUE(all.starts_with(kStart));
    EXPECT_TRUE(all.ends_with("</speak>"));
    return all.substr(kStart.size(), all.size() - kStart.size() - 8);
}

TEST(SsmlConverter, GoldenStrings) {
    EXPECT_EQ(ssml_converter.convert(SpeechUtterance()), kStart + "</speak>");

    SpeechUtterance u;
    {
        // The closing paragraph element is added when p is destroyed, so the block must end before
        // the conversion.
        auto p = u.new_paragraph();
        u.add_sentence("It's <b> & \"q\"");
        u.add_bookmark("AbC+/=");
        // A pause of zero milliseconds gives no break element, only the empty line after the mark
        // in the expected text.
        u.add_pause(std::int64_t{0});
        u.add_pause(std::int64_t{250});
        u.add_pause(PauseSpec::medium);
        // This is not the same as zero milliseconds: it is written out as a break of strength
        // none.
        u.add_pause(PauseSpec::null);
        u.add_text("tail");
    }
    EXPECT_EQ(body(u),
              "<p>\n<s>It&apos;s &lt;b&gt; &amp; &quot;q&quot;</s>\n<mark name=\"AbC+/=\"/>\n\n"
              "<break time=\"250ms\"/>\n<break strength=\"medium\"/>\n<break strength=\"none\"/>\n"
              "tail\n</p>");

    const auto fr = ssml_converter.convert(SpeechUtterance(), i18n::LocaleInfo("fr_FR"));
    EXPECT_EQ(fr,
              "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
              "xml:lang=\"fr-FR\"></speak>");
}

TEST(SsmlConverter, ProsodyEmphasisAndVoice) {
    struct Case {
        Prosody prosody;
        std::string expected;
    };
    // The fields are pitch, rate and volume. An absent one is left out, a pitch of 0 is still
    // written, and not_set gives an empty attribute. The double blanks arise because attributes
    // bring a blank on both sides.
    const Case cases[] = {
        {{50, {}, {}}, "<prosody  pitch=\"50\" >"},
        {{{}, RateSpec::medium, {}}, "<prosody  rate=\"medium\" >"},
        {{{}, {}, std::string("80%")}, "<prosody  volume=\"80%\" >"},
        {{0, RateSpec::not_set, VolumeSpec::extra_loud},
         "<prosody  pitch=\"0\"  rate=\"\"  volume=\"x-loud\" >"},
    };
    for (const auto& c : cases) EXPECT_EQ(ssml_converter.start_prosody(c.prosody), c.expected);
    EXPECT_EQ(ssml_converter.start_emph(EmphSpec::null), "<emphasis level=\"none\">");

    SpeechStyle style;
    style.voice = VoiceInfo{
        .id = "v", .name = "A \"q\" voice", .desc = "", .language = i18n::LocaleInfo("en")};
    style.pitch = 70;
    SpeechUtterance u;
    {
        auto s = u.set_style(style);
        u.add_text("x");
    }
    EXPECT_EQ(body(u),
              "<voice name=\"A &quot;q&quot; voice\">\n<prosody  pitch=\"70\" "
              ">\nx\n</prosody>\n</voice>");

    // Unlike start_prosody(), set_style() treats a pitch of 0 as nothing to say, so neither an
    // opening nor a closing element is stored.
    SpeechStyle unset;
    unset.pitch = 0;
    unset.emph = EmphSpec::not_set;
    SpeechUtterance none;
    { auto s = none.set_style(unset); }
    EXPECT_EQ(none.size(), 0u);
}

TEST(SsmlConverter, InvalidCharactersAndAttributesAreMadeSafe) {
    // A form feed, NUL, a C0 control and a stray byte: each becomes one blank.
    std::string text = "a\fb";
    // Appended by itself because a string made from a literal would end at the NUL.
    text += '\0';
    // The literals are split because a hex escape takes in as many hex digits as follow: joined,
    // \x01 and the d would be read as the single character \x1d.
    text +=
        "c\x01"
        "d\xff"
        "e [[x]]";
    EXPECT_EQ(BaseSpeechConverter::escape(text), "a b c d e [[x]]");
    EXPECT_EQ(BaseSpeechConverter::escape("tab\tline\n\xc3\xa9"), "tab\tline\n\xc3\xa9");

    SpeechUtterance u;
    u.add_bookmark("a\"b<c");
    // The address is already a URI, so its %20 is not encoded again; only the XML characters are
    // escaped.
    u.add_audio("file:///tmp/a%20b.wav?x=\"1\"&y");
    EXPECT_EQ(body(u),
              "<mark name=\"a&quot;b&lt;c\"/>\n<audio "
              "src=\"file:///tmp/a%20b.wav?x=&quot;1&quot;&amp;y\"/>");
}

TEST(SsmlConverter, SplicesSsmlDocuments) {
    SpeechUtterance u;
    // The speak element is stripped and its content spliced in. Text in front of the first child
    // element is lost, text after a child is kept, and escaped characters stay escaped.
    u.append(
        {SpeechElementKind::ssml,
         std::string("<speak xmlns=\"http://www.w3.org/2001/10/synthesis\">dropped<s>one &amp; "
                     "</s>after<break time=\"5ms\"/>&lt;end</speak>")});
    EXPECT_EQ(body(u), "<s>one &amp; </s>after<break time=\"5ms\"/>&lt;end");

    for (const std::string bad :
         {"<speak><s>unclosed</speak>", "not xml",
          "<!DOCTYPE speak [<!ENTITY e \"boom\">]><speak><s>&e;</s></speak>",
          "<!DOCTYPE speak SYSTEM \"http://127.0.0.1:9/x.dtd\"><speak/>"}) {
        SpeechUtterance b;
        // append() accepts the text as it is; the document is parsed, and rejected, in convert().
        b.append({SpeechElementKind::ssml, bad});
        EXPECT_THROW(ssml_converter.convert(b), ValueError) << bad;
    }
}

TEST(SpeechUtterance, BuildsAndJoins) {
    SpeechUtterance u(1);
    try {
        auto p = u.new_paragraph();
        u.add_text("x");
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    // Start of paragraph, text and end of paragraph: the exception destroys p while leaving the
    // block, which still closes the paragraph.
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u.speech_sequence().back().kind, SpeechElementKind::end_paragraph);

    SpeechUtterance other(1);
    other.add_bookmark("b");
    EXPECT_TRUE(u == other);  // by priority alone
    u += other;
    // Appending an utterance to itself must copy the 4 elements it had at the start, giving 8 and
    // not an endless loop.
    u += u;
    EXPECT_EQ(u.size(), 8u);
    EXPECT_EQ(u.speech_sequence()[3].text(), "b");

    struct Case {
        std::string given;
        std::string stored;
    };
    // A plain absolute path becomes a file URI in which the percent sign is encoded as well, so
    // 100% turns into 100%25. An address with a scheme is stored unchanged.
    const Case cases[] = {
        {"/usr/share/sounds/a b.wav", "file:///usr/share/sounds/a%20b.wav"},
        {"/tmp/100%/x.wav", "file:///tmp/100%25/x.wav"},
        {"https://h/x.wav", "https://h/x.wav"},
    };
    for (const auto& c : cases) {
        SpeechUtterance a;
        a.add_audio(c.given);
        EXPECT_EQ(a.speech_sequence()[0].text(), c.stored);
    }
    SpeechUtterance rel;
    EXPECT_THROW(rel.add_audio("sounds/a.wav"), ValueError);
}

}  // namespace
}  // namespace lexivore::speechdriver
