/*
 * Checks how DestinationMatcher decides whether an environment is the one a word stands for. The
 * constructor sorts the word into a number or a name; matches() then compares it with the VEID
 * value, or with the name, identifying text and host name, and needs the parent to be the given
 * node. One test covers the outcome, the other the sorting alone.
 */
#include "win/krarestore/destination_matcher.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

namespace {

const KRLEID kNode("node");

// A container of `parent` whose identifying text is `text`, configured with the keys given.
KRLEnv container(const std::string& text, const std::string& veid, const std::string& name,
                 const std::string& hostname, const KRLEID& parent = kNode) {
    std::map<std::string, std::string> values;
    // An empty veid leaves the key out altogether, so the container has no VEID rather than an
    // empty one.
    if (!veid.empty()) values["VEID"] = veid;
    auto config = boost::make_shared<KRLEnvConfig>(name, hostname, std::vector<std::string>(), values);
    // The prefix keeps the ID different from the identifying text, so a match on the text can't be
    // mistaken for a match on the ID.
    return KRLEnv(KRLEID("eid-" + text), parent, "calvento", text, config);
}

TEST(DestinationMatcher, DigitsMatchTheNumberOnlyOtherWordsTheNames) {
    const struct {
        std::string word;
        KRLEnv env;
        bool matches;
    } cases[] = {
        {"101", container("101", "101", "", ""), true},
        {"0101", container("101", "101", "", ""), true},
        {"101", container("ct", "102", "", ""), false},
        // A number never matches by name, identifying text or host name.
        {"101", container("101", "", "101", "101"), false},
        {"web", container("101", "101", "web", ""), true},
        {"web", container("web", "101", "", ""), true},
        {"web", container("101", "101", "", "web"), true},
        {"web", container("101", "101", "other", "other"), false},
        {"Web", container("101", "101", "web", "web"), false},
        {"web", container("web", "101", "web", "web", KRLEID("another node")), false},
        {"101", container("101", "101", "", "", KRLEID("another node")), false},
        // An empty word matches neither an empty name nor an empty host name.
        {"", container("101", "101", "", ""), false},
        {"", container("", "101", "", ""), true},
    };
    for (const auto& c : cases) {
        DestinationMatcher matcher(kNode, c.word);
        EXPECT_EQ(matcher.matches(c.env), c.matches) << '"' << c.word << "\" against " << c.env.toString();
    }
}

// One character that isn't a digit makes the word a name, be it a sign, a leading space or a
// trailing letter, and so does an empty word. For names the number stays 0.
TEST(DestinationMatcher, ReadsAllDigitWordsAsNumbers) {
    const struct {
        std::string word;
        bool byName;
        uint32_t number;
    } cases[] = {{"101", false, 101}, {"0101", false, 101}, {"", true, 0},
                 {"101a", true, 0},   {" 101", true, 0},    {"+101", true, 0}};
    for (const auto& c : cases) {
        DestinationMatcher matcher(kNode, c.word);
        EXPECT_EQ(matcher.byName, c.byName) << c.word;
        EXPECT_EQ(matcher.number, c.number) << c.word;
    }
}

}  // namespace
