// Turning an utterance into an engine's input text: one operation per element kind, joined by
// line breaks between `start` and `end`. The SSML 1.0 converter is shared by the engines that
// read SSML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lexivore/i18n/locale_info.h"
#include "lexivore/speechdriver/utterance.h"

namespace lexivore::speechdriver {

class BaseSpeechConverter {
  public:
    virtual ~BaseSpeechConverter() = default;

    // XML escaping of the five special characters. Characters XML cannot hold at all (NUL, C0
    // controls but tab and line breaks, surrogates, U+FFFE/U+FFFF, bytes that are not UTF-8)
    // become one blank each: a strict reader would otherwise refuse the whole utterance.
    static std::string escape(std::string_view text);

    std::string convert(const SpeechUtterance& utterance,
                        const std::optional<i18n::LocaleInfo>& locale = std::nullopt) const;

    virtual std::string start(const std::optional<i18n::LocaleInfo>& locale) const = 0;
    virtual std::string end() const = 0;
    virtual std::string text(const std::string& content) const = 0;
    virtual std::string ssml(const std::string& content) const = 0;
    virtual std::string sentence(const std::string& content) const = 0;
    virtual std::string bookmark(const std::string& name) const = 0;
    virtual std::string pause(const PauseValue& pause) const = 0;
    virtual std::string audio(const std::string& uri) const = 0;
    virtual std::string start_paragraph() const = 0;
    virtual std::string end_paragraph() const = 0;
    virtual std::string start_voice(const VoiceInfo& voice) const = 0;
    virtual std::string end_voice() const = 0;
    virtual std::string start_emph(EmphSpec emph) const = 0;
    virtual std::string end_emph() const = 0;
    virtual std::string start_prosody(const Prosody& prosody) const = 0;
    virtual std::string end_prosody(const Prosody& prosody) const = 0;

  private:
    std::string element(const SpeechElement& e) const;
};

class SsmlSpeechConverter : public BaseSpeechConverter {
  public:
    std::string start(const std::optional<i18n::LocaleInfo>& locale) const override;
    std::string end() const override { return "</speak>"; }
    std::string text(const std::string& content) const override { return escape(content); }
    // The children of the document's root, each with the text after it. ValueError when the
    // text is not well-formed XML; nothing is fetched and no entity is expanded.
    std::string ssml(const std::string& content) const override;
    std::string sentence(const std::string& content) const override;
    std::string bookmark(const std::string& name) const override;
    std::string pause(const PauseValue& pause) const override;
    std::string audio(const std::string& uri) const override;
    std::string start_paragraph() const override { return "<p>"; }
    std::string end_paragraph() const override { return "</p>"; }
    std::string start_voice(const VoiceInfo& voice) const override;
    std::string end_voice() const override { return "</voice>"; }
    std::string start_emph(EmphSpec emph) const override;
    std::string end_emph() const override { return "</emphasis>"; }
    std::string start_prosody(const Prosody& prosody) const override;
    std::string end_prosody(const Prosody&) const override { return "</prosody>"; }
};

extern const SsmlSpeechConverter ssml_converter;

}  // namespace lexivore::speechdriver
