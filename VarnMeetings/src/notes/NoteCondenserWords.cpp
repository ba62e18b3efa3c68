/*
 * Holds the German vocabulary, plus two English decision words, that drives the condenser, so its
 * behaviour can change without touching the algorithms. Every accessor returns a const reference
 * to a function-local static, which is built on the first call and stays valid until the program
 * ends. The decision and to-do steps lower-case their text before they look a word up, so a key
 * with a capital letter would never match there. The tables overlap, and one word can play
 * different roles depending on which table a step asks.
 */
#include "NoteCondenser.h"

#include "NoteCondenserSteps.h"

// The word tables of the condenser, as data: every entry lower case, every table built once.

namespace varn {

// decisionLine searches the lower-cased clause for these as substrings, not as whole tokens. That
// is why entries of two words work, and why "beschlossen" also hits "beschlossene". The first
// clause with a hit becomes the decision, whatever the order of this list.
const NoteCondenser::WordList& NoteCondenser::decisionKeywords() {
    static const WordList words{"beschlossen", "entschieden", "vereinbart", "festgelegt",
                                "machen wir",  "einigen uns", "geeinigt",   "abgemacht",
                                "wir nehmen",  "agreed",      "decided"};
    return words;
}

namespace condenser {

const WordSet& fillerWords() {
    static const WordSet words{
        "übrigens",     "also",      "ja",         "halt",    "eben", "mal",  "genau", "okay",
        "ok",           "äh",        "ähm",        "hm",      "naja", "so",   "dann",  "eigentlich",
        "quasi",        "sozusagen", "irgendwie",  "schon",   "doch", "wohl", "ganz",  "einfach",
        "ursprünglich", "nämlich",   "jedenfalls", "erstmal", "aber", "noch", "hallo", "super",
        "prima",        "klar",      "dass",       "ehrlich"};
    return words;
}

const WordSet& articles() {
    static const WordSet words{"der", "die",  "das",   "den",   "dem",   "des",
                               "ein", "eine", "einen", "einem", "einer", "eines"};
    return words;
}

const WordSet& pronouns() {
    static const WordSet words{"ich",  "wir", "du",   "ihr", "sie", "er",   "es",  "man",
                               "mich", "mir", "dich", "dir", "uns", "euch", "ihm", "ihnen"};
    return words;
}

const WordSet& selfPronouns() {
    static const WordSet words{"ich", "wir"};
    return words;
}

const WordSet& possessives() {
    static const WordSet words{"mein",  "meine",  "meinen",  "meinem",  "meiner",  "meines",
                               "unser", "unsere", "unseren", "unserem", "unserer", "unseres",
                               "dein",  "deine",  "deinen",  "deinem",  "deiner",  "deines",
                               "euer",  "eure",   "euren",   "eurem",   "eurer"};
    return words;
}

const WordSet& auxiliaries() {
    static const WordSet words{
        "bin",      "bist",   "ist",     "sind",    "seid",   "sein",    "war",     "waren",
        "warst",    "hatte",  "hatten",  "hattest", "habe",   "haben",   "hast",    "hat",
        "habt",     "wird",   "werden",  "wirst",   "werdet", "wurde",   "wurden",  "würde",
        "würden",   "kann",   "können",  "kannst",  "könnte", "könnten", "muss",    "müssen",
        "musst",    "müsste", "müssten", "soll",    "sollen", "sollte",  "sollten", "darf",
        "dürfen",   "will",   "wollen",  "willst",  "wollte", "wollten", "möchte",  "möchten",
        "möchtest", "mag"};
    return words;
}

// Each form here also stands in auxiliaries(), as do those of mustVerbs().
const WordSet& wantVerbs() {
    static const WordSet words{"will",    "wollen", "willst",  "wollte",
                               "wollten", "möchte", "möchten", "möchtest"};
    return words;
}

const WordSet& mustVerbs() {
    static const WordSet words{"muss", "müssen", "musst", "müsste", "müssten"};
    return words;
}

// "meine" is also in possessives(), so the word alone does not tell the verb from the possessive.
const WordSet& opinionVerbs() {
    static const WordSet words{"glaube", "denke", "finde", "schätze", "meine", "sag", "sage"};
    return words;
}

const WordSet& functionWords() {
    static const WordSet words{
        "im",     "in",    "am",       "an",         "auf",          "aus",    "bei",
        "mit",    "nach",  "von",      "vor",        "zu",           "zum",    "zur",
        "für",    "über",  "um",       "bis",        "ab",           "seit",   "ohne",
        "gegen",  "durch", "dann",     "auch",       "noch",         "schon",  "heute",
        "morgen", "jetzt", "gerade",   "eigentlich", "ursprünglich", "wieder", "nicht",
        "nur",    "gern",  "gerne",    "so",         "da",           "hier",   "mal",
        "ja",     "also",  "übrigens", "vielleicht", "und",          "oder",   "aber",
        "uns",    "dir",   "mich",     "mir",        "dich"};
    return words;
}

// The German participles among decisionKeywords(). decisionLine compresses with
// DecisionWords::drop because its line already opens with "Beschluss:".
const WordSet& decisionParticiples() {
    static const WordSet words{"beschlossen", "entschieden", "vereinbart",
                               "festgelegt",  "geeinigt",    "abgemacht"};
    return words;
}

const WordSet& planParticiples() {
    static const WordSet words{"eingeplant",   "vorgesehen", "angesetzt",
                               "veranschlagt", "besprochen", "gesagt"};
    return words;
}

const WordSet& groundingFillers() {
    static const WordSet words{"heute", "thema", "geht", "evtl"};
    return words;
}

const WordSet& leadingPrepositions() {
    static const WordSet words{"für", "bei", "zur", "zum", "mit", "wegen"};
    return words;
}

const WordSet& qualifiers() {
    static const WordSet words{"höchstens", "mindestens", "ungefähr", "etwa",   "circa", "ca",
                               "über",      "unter",      "bis",      "auf",    "ab",    "rund",
                               "knapp",     "fast",       "maximal",  "minimal"};
    return words;
}

const WordSet& separablePrefixes() {
    static const WordSet words{"nach", "an", "vor", "zurück", "ab", "mit", "auf", "ein", "zu"};
    return words;
}

const WordList& todoObjectPronouns() {
    static const WordList words{"dir", "dich", "euch", "ihnen", "mich", "uns", "ihm"};
    return words;
}

const WordList& skeletonWords() {
    static const WordList words{"€", "%", "je", "nicht", "kein", "keine"};
    return words;
}

// Each inner list is one phrase with one word per entry, so "es geht um" and "geht es um" need
// separate rows.
const std::vector<WordList>& dropPhrases() {
    static const std::vector<WordList> phrases{{"es", "geht", "um"},
                                               {"geht", "es", "um"},
                                               {"schön", "dass", "es", "klappt"},
                                               {"wie", "gesagt"},
                                               {"ehrlich", "gesagt"}};
    return phrases;
}

// Also matched as substrings, in clauses other than the decision. A hit counts only if that clause
// has a quantity with the decision's unit and a different value: 4000 EUR planned against 5000 EUR
// decided ends the line in "statt 4000 €".
const WordList& earlierKeywords() {
    static const WordList words{"geplant", "ursprünglich", "eigentlich",    "vorher",
                                "zuerst",  "angedacht",    "vorgeschlagen", "überlegt"};
    return words;
}

// Rows follow the field order of Verb: word, atEnd, drop. In "rechnen mit 40 Gästen" the "mit" is
// within two tokens of the verb and goes, and "erwartet" moves to the end. A row with std::nullopt
// has no word to stand for the verb.
const std::unordered_map<std::string, Verb>& verbs() {
    static const std::unordered_map<std::string, Verb> table{
        {"rechnen", {"erwartet", true, {"mit"}}}, {"rechne", {"erwartet", true, {"mit"}}},
        {"erwarten", {"erwartet", true, {}}},     {"erwarte", {"erwartet", true, {}}},
        {"planen", {"geplant", true, {}}},        {"plane", {"geplant", true, {}}},
        {"brauchen", {"nötig", true, {}}},        {"brauche", {"nötig", true, {}}},
        {"starten", {"Start", false, {}}},        {"starte", {"Start", false, {}}},
        {"beginnen", {"Beginn", false, {}}},      {"beginne", {"Beginn", false, {}}},
        {"treffen", {"Treffen", false, {"uns"}}}, {"machen", {std::nullopt, true, {}}},
        {"mache", {std::nullopt, true, {}}},      {"nehmen", {std::nullopt, true, {}}},
        {"nehme", {std::nullopt, true, {}}},      {"bleiben", {"bleibt", false, {}}},
    };
    return table;
}

// Consulted only for the word right after "ich" or, failing that, right before it. "rufe" and
// "bereite" map to infinitives that already carry their prefix, so "ich bereite das Treffen vor"
// yields "Treffen vorbereiten" without doubling "vor".
const std::unordered_map<std::string, std::string>& todoVerbs() {
    static const std::unordered_map<std::string, std::string> table{
        {"schicke", "schicken"},   {"schick", "schicken"},     {"sende", "senden"},
        {"mache", "machen"},       {"kümmere", "kümmern"},     {"melde", "melden"},
        {"schreibe", "schreiben"}, {"bereite", "vorbereiten"}, {"organisiere", "organisieren"},
        {"buche", "buchen"},       {"kläre", "klären"},        {"prüfe", "prüfen"},
        {"frage", "fragen"},       {"rufe", "anrufen"},        {"übernehme", "übernehmen"},
        {"besorge", "besorgen"},   {"erstelle", "erstellen"},  {"plane", "planen"},
    };
    return table;
}

const Regex& clausePattern() {
    // The blank required after a mark keeps "2,5" and "10:30" whole. The first branch also takes a
    // connective behind the mark, so ", aber " is one cut and the next clause starts after "aber".
    // The second branch needs blanks on both sides, so a connective at the very start of the text
    // does not cut.
    static const Regex pattern(
        "\\s*[,;:]\\s+(?:(?:aber|sondern|jedoch|und dann)\\s+)?|\\s+(?:aber|sondern|jedoch|und "
        "dann)\\s+",
        Regex::Case::insensitive);
    return pattern;
}

}  // namespace condenser
}  // namespace varn
