// Term records, the index over a term list, phonetic keys, stop words and the three caches of
// the term snapper.
#include <algorithm>
#include <array>

#include "varn/dictation/TermSnapper.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace varn {

namespace {

using Scalars = TermSnapper::Scalars;

// One replacement step of phonScalars. The views point at string literals, which live as long as
// the program; an empty replacement deletes the pattern.
struct PhonRule {
    std::u32string_view pattern;
    std::u32string_view replacement;
};

// Applied one after another over the whole key, so earlier rules feed later ones: every "w"
// ends as "f" and no "h" survives.
constexpr std::array<PhonRule, 17> kPhonRules{{
    {U"sch", U"s"},
    {U"ph", U"f"},
    {U"th", U"t"},
    {U"ck", U"k"},
    {U"qu", U"kw"},
    {U"ai", U"ei"},
    {U"ey", U"ei"},
    {U"ay", U"ei"},
    {U"ie", U"i"},
    {U"y", U"i"},
    {U"w", U"v"},
    {U"v", U"f"},
    {U"z", U"s"},
    {U"\u00DF", U"s"},
    {U"x", U"ks"},
    {U"dt", U"t"},
    {U"h", U""},
}};

// Function words of German and English.
constexpr const char* kStopWordText =
    "der die das den dem des ein eine einen einem einer eines und oder aber sondern denn weil dass "
    "wenn ob als wie was wer wo "
    "ich du er sie es wir ihr mich dich sich uns euch mir dir ihm ihn ihnen mein dein sein unser "
    "euer kein keine keinen "
    "mit von zu zum zur im in ins am an ans auf aufs für fürs bei beim aus nach vor über unter um "
    "durch gegen ohne bis seit "
    "ist sind war waren bin bist sei wird werden wurde würde hat habe hast haben hatte kann kannst "
    "können konnte muss musst "
    "müssen soll sollen sollte will willst wollen mag darf nicht nie nichts auch noch nur schon "
    "mal so dann da dort hier "
    "jetzt doch ja nein ne nee halt eben sehr mehr man dies diese dieser diesen dieses alle alles "
    "the a an and or but of to is are was be been in on at it its for with from by as if so no not "
    "do does did this that "
    "these those my your our their we you he she they me him her us them can will would should "
    "have has had up out ";

// Common words, verbs, numbers and product names that are never rewritten as one word.
constexpr const char* kMoreStopWordText =
    "sonst dabei damit davon dazu deshalb trotzdem außerdem also einfach genau gerade ganz gar "
    "gern gleich immer wieder "
    "weiter schnell langsam heute morgen gestern abend nacht früh spät bald oft selten erst erste "
    "ersten zwei drei vier fünf "
    "sechs sieben acht neun zehn null hundert tausend neu neue neuen alt alte alten gut gute guten "
    "besser beste schlecht "
    "groß große großen klein kleine kleinen lang lange kurz hoch tief voll leer leicht schwer "
    "richtig falsch wichtig fertig "
    "offen frei fest klar okay bitte danke hallo super toll cool schön geil krass echt wirklich "
    "vielleicht eigentlich "
    "irgendwie sozusagen quasi übrigens zusammen allein zurück los weg rein raus ab zwar etwa fast "
    "kaum ziemlich "
    "machen mache machst macht gemacht gehen gehe geht gegangen kommen komme kommt geben gebe gibt "
    "nehmen nehme nimmt "
    "sagen sage sagst sagt gesagt sehen sehe siehst sieht gesehen wissen weiß weißt denken denke "
    "denkt finden finde findet "
    "lassen lass lässt stehen steht liegen liegt bleiben bleibt bringen bringt halten hält zeigen "
    "zeigt führen führt "
    "brauchen brauche braucht schreiben schreibe schreibt lesen lese liest suchen suche sucht "
    "bauen baue baut testen teste "
    "test tests prüfen prüfe starten starte start stoppen stopp ändern ändere setzen setze senden "
    "sende schicken schicke "
    "laden lade öffnen öffne schließen löschen lösche speichern speichere warten warte laufen "
    "läuft passt passen "
    "arbeiten arbeit essen leben reden rede fragen frage antwort antworten helfen hilfe spielen "
    "spiel kaufen kauf zahlen "
    "zahl rechnen planen plan pläne üben ruf rufen "
    "jahr jahre jahren monat woche wochen tag tage tagen stunde stunden minute minuten zeit mal "
    "uhr datum termin termine "
    "mann frau kind kinder leute mensch menschen name namen freund chef team teams kunde kunden "
    "mitglied mitglieder "
    "trainer training kurs kurse studio vertrag verträge angebot preis preise geld euro cent "
    "rechnung konto bank "
    "haus raum ort stadt land welt weg seite seiten teil teile ende anfang mitte punkt punkte "
    "linie zeile spalte liste "
    "sache sachen ding dinge thema themen idee ideen ziel ziele grund fall fälle art weise stand "
    "schritt schritte "
    "wort worte wörter satz sätze text texte bild bilder datei dateien ordner seite buch brief "
    "post nachricht nachrichten "
    "aufgabe aufgaben projekt projekte problem probleme fehler lösung ergebnis info infos daten "
    "zahl nummer version "
    "code app apps web netz mail mails email emails chat telefon handy gerät rechner computer "
    "bildschirm fenster taste "
    "knopf menü button link links tool tools system server client cloud login logout update "
    "updates download upload setup "
    "backup feature features bug bugs build builds branch commit commits merge push pull request "
    "requests release review "
    "check checks run runs live online offline test demo beta pro plus mini max basic premium free "
    "light dark mode "
    "input output file files folder page pages note notes drive docs doc sheet sheets form forms "
    "card cards view views "
    "list item items type types key keys value values user users admin role roles open close "
    "closed save edit delete add "
    "remove create copy paste send reply search find sort filter show hide stop go back next last "
    "first new old all none "
    "off yes true false null main master dev prod local remote global public private draft done "
    "todo info warning error "
    "success help home work play set get put log logs map maps time date day week month year today "
    "now later never always "
    "point points brain line lines base bases code codes flow flows space spaces board boards desk "
    "door room face book "
    "table chair paper pen back front side sides top bottom left right center middle start end "
    "begin finish over under "
    "linear slack notion signal safari cursor arc keynote numbers meet zoom loop swift rust react "
    "node bun render resend "
    "railway fly neon turbo core studio canvas frame motion raw whisper bridge focus spark bolt "
    "copilot gemini apple meta "
    "windows word excel planner calendar photos music health wallet clock shortcuts terminal "
    "finder preview messages "
    "reminders settings sonst sonnet opus vobe groß grob gross brand brot boot blatt block blick "
    "neu alt tag rad art bar abo akte amt arm aus bad bau bei bin bis bus tee tor tun typ uhr uns "
    "vom vor wann weg wem "
    "wen wer wie wir wo zug zur kein kam kann klar knapp kopf kraft mal man mein mit muss mut nah "
    "nun nur ob oft ohr "
    "ort pro rat rot ruf see sehr sei sich sie so tat tut um und übt viel voll von war was weil "
    "welt wenn wird zeit ziel "
    "neues extra job jobs fit fix top hit tipp tipps shop box pin tab tags aside ";

// Splits at the plain space alone and skips empty pieces. The word tables are adjacent literals
// that the compiler joins into one string, so each line but the last needs its trailing space, or
// its last word fuses with the first of the next line. Repeated words collapse in the set.
std::unordered_set<std::string> splitWords(std::string_view text) {
    std::unordered_set<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The sub-word split and the mixed-case test know only German and English letters.
bool isUpperLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || c == U'\u00C4' || c == U'\u00D6' || c == U'\u00DC';
}
bool isLowerLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || c == U'\u00E4' || c == U'\u00F6' || c == U'\u00FC' ||
           c == U'\u00DF';
}

bool isVowel(char32_t c) {
    // Lower-case letters only, so callers pass folded keys. "y" counts as a vowel here.
    return std::u32string_view(U"aeiou\u00E4\u00F6\u00FCy").find(c) != std::u32string_view::npos;
}

Scalars alphanumerics(std::u32string_view scalars) {
    Scalars out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (TextKit::isAlnum(c)) out.push_back(c);
    }
    return out;
}

Scalars casefoldScalars(std::u32string_view scalars) {
    return text::toScalars(TextKit::casefold(text::fromScalars(scalars)));
}

// Splits at every scalar for which `separator` holds; empty pieces are dropped.
template <typename Separator>
std::vector<std::u32string_view> splitScalars(std::u32string_view scalars, Separator separator) {
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last scalar, so the final piece is closed without a separator behind
    // it.
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i == scalars.size() || separator(scalars[i])) {
            // The pieces are views into the argument, which therefore has to outlive them. They
            // are never empty, and isProperName relies on that when it reads front().
            if (i > start) pieces.push_back(scalars.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Sub-words of one piece: capital runs ("HTML"), a capital with its lower-case run ("Parser"),
// lower-case runs and digit runs; everything else belongs to none.
void appendSubWords(std::u32string_view piece, std::vector<Scalars>& parts) {
    const std::size_t n = piece.size();
    auto runEnd = [&](std::size_t from, auto predicate) {
        while (from < n && predicate(piece[from]))
            ++from;
        return from;
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = piece[i];
        std::size_t start = i;
        std::size_t end = i;
        if (isUpperLetter(c)) {
            // In "HTMLParser" the capital run is "HTMLP", five long, with "a" behind it. Its last
            // capital belongs to the next word, so this part ends at 4 as "html" and the next
            // round takes "parser". A lone capital, as in "Open", keeps its lower-case run.
            const std::size_t upperEnd = runEnd(i, isUpperLetter);
            if (upperEnd == n || !isLowerLetter(piece[upperEnd])) {
                // At the end of the piece, or before a digit or any other character, the whole run
                // is one part: "OpenAI" gives "open" and "ai".
                end = upperEnd;
            } else if (upperEnd - i >= 2) {
                end = upperEnd - 1;
            } else {
                end = runEnd(upperEnd, isLowerLetter);
            }
        } else if (isLowerLetter(c)) {
            end = runEnd(i, isLowerLetter);
        } else if (TextKit::isDecimal(c)) {
            end = runEnd(i, [](char32_t d) { return TextKit::isDecimal(d); });
        } else {
            // Dots and letters outside the two tests, such as "é", end the current part and are
            // left out of all parts.
            ++i;
            continue;
        }
        // Folded, because partMatches compares parts with the folded scalars of the heard words.
        parts.push_back(casefoldScalars(piece.substr(start, end - start)));
        i = end;
    }
}

bool isAllCapitals(std::u32string_view scalars) {
    Scalars letters;
    for (char32_t c : scalars) {
        if (TextKit::isAlpha(c)) letters.push_back(c);
    }
    // Counts letters alone: "GPT-4" has three and qualifies, "AI" has two and does not.
    if (letters.size() < 3) return false;
    const std::string text = text::fromScalars(letters);
    return text == text::uppercased(text);
}

bool isProperName(const std::vector<std::u32string_view>& words) {
    if (words.size() < 2) return false;
    for (std::u32string_view word : words) {
        if (!TextKit::isUpper(word.front()) && !text::hasDigitValue(word.front())) return false;
    }
    // Capitals alone do not make a name if the first word is a function word: "The Loop" is no
    // proper name.
    return !TermSnapper::isStopWord(TextKit::casefold(text::fromScalars(words.front())));
}

// Two sound keys of one spelling: as written, and with the "er" endings turned into "a" first.
// Without such an ending both are equal. Terms and heard words both come through here, which keeps
// their keys comparable.
std::pair<Scalars, Scalars> phoneticKeys(std::u32string_view k) {
    return {TermSnapper::phonScalars(TermSnapper::foldIfNeeded(k)),
            TermSnapper::phonScalars(TermSnapper::foldIfNeeded(TermSnapper::vocalicEnding(k)))};
}

}  // namespace

// --- Phonetic keys ---

std::string TermSnapper::phon(std::string_view text) {
    return text::fromScalars(phonScalars(text::toScalars(TextKit::casefold(text))));
}

TermSnapper::Scalars TermSnapper::phonScalars(std::u32string_view scalars) {
    Scalars key(scalars);
    // Each rule makes one pass from left to right and does not look again at what it has just
    // written. For "schwarz" the steps are "swarz", "svarz", "sfarz" and "sfars". Moving a rule
    // changes the keys: were "v" handled before "w", a "w" would end as "v".
    for (const PhonRule& rule : kPhonRules) {
        if (key.find(rule.pattern) == Scalars::npos) continue;
        Scalars next;
        next.reserve(key.size() + 1);
        for (std::size_t j = 0; j < key.size();) {
            if (key.compare(j, rule.pattern.size(), rule.pattern) == 0) {
                next.append(rule.replacement);
                j += rule.pattern.size();
            } else {
                next.push_back(key[j++]);
            }
        }
        key = std::move(next);
    }
    // Each "c" looks at its right neighbour as the key stands, so in "cc" the first sees a "c".
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] != U'c') continue;
        // The loop runs to the right, so this neighbour has not been rewritten yet: in "accent"
        // the first "c" sees "c" and becomes "k", the second sees "e" and becomes "s", giving
        // "aksent". A "c" at the end becomes "k".
        const char32_t next = i + 1 < key.size() ? key[i + 1] : U'\0';
        key[i] = (next == U'e' || next == U'i' || next == U'j') ? U's' : U'k';
    }
    Scalars collapsed;
    collapsed.reserve(key.size());
    for (char32_t c : key) {
        // Comes last so that doubles made by the rules shrink too: "tth" turns into "tt" and then
        // "t". Line breaks are exempt.
        if (!collapsed.empty() && collapsed.back() == c && c != U'\n') continue;
        collapsed.push_back(c);
    }
    return collapsed;
}

TermSnapper::Scalars TermSnapper::vocalicEnding(std::u32string_view k) {
    constexpr std::size_t kShortest = 5;
    if (k.size() < kShortest) return Scalars(k);
    auto isWordScalar = [](char32_t c) { return c == U'_' || TextKit::isAlnum(c); };
    Scalars out;
    out.reserve(k.size());
    for (std::size_t i = 0; i < k.size();) {
        // Turns "er" into "a" after at least three word scalars, unless a vowel follows. "docker"
        // becomes "docka", and "kubernetes" becomes "kubanetes", as the end of the key is not
        // required. "camera" stays because of the "a" behind "er", and the first "er" of "server"
        // stays because just one scalar precedes it.
        if (i >= 3 && k[i] == U'e' && i + 1 < k.size() && k[i + 1] == U'r' &&
            isWordScalar(k[i - 3]) && isWordScalar(k[i - 2]) && isWordScalar(k[i - 1]) &&
            (i + 2 >= k.size() || !isVowel(k[i + 2]))) {
            out.push_back(U'a');
            i += 2;
        } else {
            out.push_back(k[i++]);
        }
    }
    return out;
}

TermSnapper::Scalars TermSnapper::foldIfNeeded(std::u32string_view k) {
    // Case folding goes through UTF-8 and back, so it is skipped for keys that hold nothing but
    // ASCII without capitals, which it would leave as they are.
    const bool needed = std::any_of(
        k.begin(), k.end(), [](char32_t c) { return (c >= U'A' && c <= U'Z') || c > 0x7F; });
    return needed ? casefoldScalars(k) : Scalars(k);
}

// --- Term tests ---

bool TermSnapper::isIndexable(std::u32string_view term) {
    if (term.empty()) return false;
    // The ends must be alphanumeric, so "C++" is not indexed. A token starts and ends within a
    // word in the same way, which is why such a term could not be compared properly.
    if (!TextKit::isAlnum(term.front()) || !TextKit::isAlnum(term.back())) return false;
    for (std::size_t i = 1; i + 1 < term.size(); ++i) {
        const char32_t c = term[i];
        if (TextKit::isAlnum(c)) continue;
        if (c != U' ' && c != U'-' && c != U'.') return false;
        // A separator needs an alphanumeric on both sides, so "Open  AI" with two blanks and "Open
        // - AI" are turned away. The loop leaves out both ends, which keeps i - 1 and i + 1 in
        // range.
        if (!TextKit::isAlnum(term[i - 1]) || !TextKit::isAlnum(term[i + 1])) return false;
    }
    return true;
}

bool TermSnapper::isMixedCase(std::u32string_view t) {
    // Two capitals and one lower-case letter are enough at the very start, as in "GHz"; further
    // in, the last loop asks for two lower-case letters.
    if (t.size() >= 3 && isUpperLetter(t[0]) && isUpperLetter(t[1]) && isLowerLetter(t[2])) {
        return true;
    }
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (isLowerLetter(t[i]) && isUpperLetter(t[i + 1])) return true;
    }
    // Finds a capital run that turns into a lower-case word, such as "MLpa" in "HTMLparser".
    // "URLs" does not qualify, having a single lower-case letter at its end.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (isUpperLetter(t[i]) && isUpperLetter(t[i + 1]) && isLowerLetter(t[i + 2]) &&
            isLowerLetter(t[i + 3])) {
            return true;
        }
    }
    return false;
}

// --- Stop words ---

const std::unordered_set<std::string>& TermSnapper::stopWords() {
    // Built on the first call and kept from then on; initialising a local static is thread-safe.
    static const std::unordered_set<std::string> words = splitWords(kStopWordText);
    return words;
}

const std::unordered_set<std::string>& TermSnapper::extendedStopWords() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> all = splitWords(kMoreStopWordText);
        // The function words are merged in, so every stop word is an extended stop word as well
        // and callers need to ask just one of the two sets.
        all.insert(stopWords().begin(), stopWords().end());
        return all;
    }();
    return words;
}

// The entries are used as listed: those holding "ß" never equal a case-folded word, whose "ß"
// has become "ss".
bool TermSnapper::isStopWord(std::string_view folded) {
    // Expects text that is already case-folded and composes it here, since the sets are searched
    // by exact string.
    return stopWords().count(text::nfc(folded)) != 0;
}

bool TermSnapper::isExtendedStopWord(std::string_view folded) {
    return extendedStopWords().count(text::nfc(folded)) != 0;
}

// --- Term ---

TermSnapper::Term::Term(std::string_view text, Origin origin)
    : term(text), termScalars(text::toScalars(text)) {
    const std::u32string_view scalars = termScalars;
    // Letters and digits only: "Open AI", "Open-AI" and "OpenAI" share the key "openai", which is
    // what lets the exact pass find a term whatever its gaps are.
    key = alphanumerics(casefoldScalars(scalars));

    for (std::u32string_view piece :
         splitScalars(scalars, [](char32_t c) { return TextKit::isSpace(c) || c == U'-'; })) {
        // "Open AI" and "OpenAI" both get the parts "open" and "ai". The number of parts sets the
        // index window and decides whether fuzzyScore compares word by word.
        appendSubWords(piece, parts);
    }
    digits = TextKit::digitRuns(scalars);

    const std::vector<std::u32string_view> words =
        splitScalars(scalars, [](char32_t c) { return TextKit::isSpace(c); });
    if (words.size() >= 2) {
        for (std::u32string_view word : words) {
            // Folded and composed like the words of the text, so that a stop word inside the term
            // can be recognised by plain comparison.
            ownWords.insert(text::nfc(TextKit::casefold(text::fromScalars(word))));
        }
    }

    const bool allCapitals = isAllCapitals(scalars);
    // Marks spellings that stand out from ordinary words: "OpenAI", "GPT", "R2" or a name of
    // several capitalised words. "Kubernetes" has none of these traits. Only distinctive terms may
    // replace several words in the exact pass or a group that starts in lower case in the fuzzy
    // one.
    distinctive = isMixedCase(scalars) || allCapitals || isProperName(words) || !digits.empty() ||
                  scalars.find(U'-') != std::u32string_view::npos;
    constexpr std::size_t kShortKey = 4;
    // Whether a single word may be rewritten to the term's capitals. "Kubernetes" qualifies with a
    // capital and ten scalars; "Rust" has just four and is not distinctive, so "rust" stays as it
    // is.
    casing = distinctive || (TextKit::startsUpper(scalars) && key.size() > kShortKey);
    // A word in capitals from the screen list, such as "LOGIN", may be an ordinary word in display
    // type, so it corrects no single word and takes no part in the fuzzy pass. "HTML" has none of
    // these vowels and is no label; terms from elsewhere never are.
    label = origin == Origin::screen && allCapitals &&
            std::all_of(scalars.begin(), scalars.end(),
                        [](char32_t c) { return TextKit::isAlpha(c); }) &&
            scalars.find_first_of(U"AEIOU\u00C4\u00D6\u00DC") != std::u32string_view::npos;
    fuzzy = key.size() > kShortKey && !label;
    phonKey = phoneticKeys(key);
}

// --- Index ---

TermSnapper::Index::Index(const std::vector<std::string>& terms,
                          const std::vector<std::string>& screen) {
    // Composed on both sides, so a term counts as a screen term even if the two lists encode its
    // accents differently.
    std::set<std::string> screenSet;
    for (const std::string& s : screen)
        screenSet.insert(text::nfc(s));

    constexpr std::size_t kShortestKey = 3;
    std::size_t maxParts = 1;
    for (const std::string& text : terms) {
        if (!isIndexable(text::toScalars(text))) continue;
        const Origin origin = screenSet.count(text::nfc(text)) ? Origin::screen : Origin::glossary;
        TermRef term = TermCache::shared().term(text, origin);
        // Terms with very short keys, such as "AI", do not enter the index at all, not even for
        // the exact pass.
        if (term->key.size() < kShortestKey) continue;
        // A key without a letter, such as "2024", would claim plain numbers in the text.
        if (std::none_of(term->key.begin(), term->key.end(),
                         [](char32_t c) { return TextKit::isAlpha(c); })) {
            continue;
        }
        // Of "Open AI" and "OpenAI" the one listed first wins. A skipped term adds nothing to the
        // key lengths, the window or the fuzzy buckets.
        if (!exact.emplace(term->key, term).second) continue;  // an earlier term keeps the key
        keyLengths.insert(term->key.size());
        maxParts = std::max(maxParts, term->parts.size());
        if (term->fuzzy) {
            const Scalars& first = term->phonKey.first;
            // Filed by first sound, with nullopt for a key that has none left, such as one made of
            // "h" alone. fuzzyPass has to derive its bucket in the same way.
            fuzzy[first.empty() ? std::nullopt : std::optional<char32_t>(first.front())].push_back(
                term);
        }
    }
    // The window is the largest number of words tried as one group. It leaves room for a term
    // heard in more words than it has parts, three for up to two parts, and stops at five. With no
    // terms it is 0 and yields no groups.
    if (exact.empty()) {
        window = 0;
    } else if (maxParts <= 2) {
        window = 3;
    } else if (maxParts == 3) {
        window = 4;
    } else {
        window = 5;
    }
}

// --- Caches ---

std::shared_ptr<const TermSnapper::Index> TermSnapper::IndexCache::index(
    const std::vector<std::string>& terms, const std::vector<std::string>& screen) {
    std::vector<std::string> screenKey;
    screenKey.reserve(screen.size());
    for (const std::string& s : screen)
        screenKey.push_back(text::nfc(s));
    // Sorted and without duplicates, because the screen list is used as a set. The terms keep
    // their order in the comparison, since the earlier of two terms with the same key wins.
    std::sort(screenKey.begin(), screenKey.end());
    screenKey.erase(std::unique(screenKey.begin(), screenKey.end()), screenKey.end());

    auto sameTerms = [&](const std::vector<std::string>& cached) {
        return cached.size() == terms.size() &&
               std::equal(
                   cached.begin(), cached.end(), terms.begin(),
                   [](const std::string& a, const std::string& b) { return text::nfcEqual(a, b); });
    };

    // Held while building, so two callers with the same new list build it once.
    std::lock_guard guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->screen == screenKey && sameTerms(it->terms)) {
            // The list runs from least to most recently used. splice moves the entry to the end
            // without copying it or invalidating its iterator.
            entries_.splice(entries_.end(), entries_, it);
            return entries_.back().index;
        }
    }
    // This cache's lock is still held here and building takes the lock of TermCache, so TermCache
    // must not call back into IndexCache.
    auto built = std::make_shared<const Index>(terms, screen);
    entries_.push_back({terms, std::move(screenKey), built});
    // Drops the entry unused for the longest time. Callers that still hold its index keep it alive
    // through their own pointer.
    if (entries_.size() > kCapacity) entries_.pop_front();
    return built;
}

// Returns copies, so the caller can read them after the lock is released; the most recently used
// list comes last.
std::vector<std::vector<std::string>> TermSnapper::IndexCache::termLists() const {
    std::lock_guard guard(lock_);
    std::vector<std::vector<std::string>> lists;
    for (const Entry& entry : entries_)
        lists.push_back(entry.terms);
    return lists;
}

TermSnapper::IndexCache& TermSnapper::IndexCache::shared() {
    static IndexCache cache;
    return cache;
}

TermSnapper::TermRef TermSnapper::TermCache::term(std::string_view text, Origin origin) {
    // The origin is part of the key because the same text can be a label from the screen and an
    // ordinary term from the glossary.
    std::string key = origin == Origin::screen ? "1" : "0";
    key += text::nfc(text);
    {
        std::lock_guard guard(lock_);
        if (auto hit = map_.find(key); hit != map_.end()) return hit->second;
    }
    // Built without the lock; two threads that miss together both build, the later store wins.
    auto built = std::make_shared<const Term>(text, origin);
    std::lock_guard guard(lock_);
    // Checked before storing, so the map holds at most kLimit + 1 entries; the next new one then
    // empties it completely. Terms already handed out live on through their shared pointers.
    if (map_.size() > kLimit) map_.clear();
    map_.insert_or_assign(std::move(key), built);
    return built;
}

std::size_t TermSnapper::TermCache::size() const {
    std::lock_guard guard(lock_);
    return map_.size();
}

TermSnapper::TermCache& TermSnapper::TermCache::shared() {
    static TermCache cache;
    return cache;
}

TermSnapper::PhonCache::KeysRef TermSnapper::PhonCache::keys(std::u32string_view k) {
    {
        std::lock_guard guard(lock_);
        if (auto hit = map_.find(k); hit != map_.end()) return hit->second;
    }
    // Computed outside the lock, so one slow key does not hold up other threads. Threads that miss
    // the same key at once each compute it, and their results are equal.
    auto built = std::make_shared<const Keys>(phoneticKeys(k));
    std::lock_guard guard(lock_);
    if (map_.size() > kLimit) map_.clear();
    // Stores its own copy of the scalars, since k is a view that may not outlive the call.
    map_.insert_or_assign(Scalars(k), built);
    return built;
}

std::size_t TermSnapper::PhonCache::size() const {
    std::lock_guard guard(lock_);
    return map_.size();
}

TermSnapper::PhonCache& TermSnapper::PhonCache::shared() {
    static PhonCache cache;
    return cache;
}

}  // namespace varn
