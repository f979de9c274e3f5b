// SPDX-License-Identifier: MIT
// The fields docs/simulator.md shows under "A field that moves", taken from the document
// itself: the portal's scanned by the demo prints what the document shows, and the
// encoder's is the encoder example's.
#include "console_fixture.h"
#include "field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDocument = std::string(UHF_SOURCE_DIR) + "/docs/simulator.md";

// The first fenced block after `mark` in the document, opened by `fence`; the test fails
// loudly when the document has no such block.
std::string blockAfter(const std::string& mark, const std::string& fence)
{
    const std::string document = contentOf(kDocument);
    const std::size_t at = document.find(mark);
    EXPECT_NE(at, std::string::npos) << "no '" << mark << "' in " << kDocument;
    const std::size_t open = document.find(fence, at);
    const std::size_t close = document.find("\n```\n", open);
    if (at == std::string::npos || open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no block opened by '" << fence << "' after '" << mark << "' in " << kDocument;
        return std::string();
    }
    const std::size_t begin = open + fence.size();
    return document.substr(begin, close + 1 - begin);
}

TEST(DocumentedFields, ThePortalsFieldScansAsShown)
{
    const std::string field = blockAfter("**A portal's field.**", "```json\n");
    const std::string shown = blockAfter("runs the demo's scan mode", "```\n");
    ASSERT_FALSE(field.empty());
    ASSERT_FALSE(shown.empty());
    DemoRun demo;
    demo.setField(field);
    const DemoResult result = demo.run("4\n");
    EXPECT_EQ(result.err, "");
    const std::string prompt = "input your selection(1 - 6):\n";
    const std::size_t menuEnd = result.out.find(prompt);
    ASSERT_NE(menuEnd, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(menuEnd + prompt.size()), shown);
}

// The encoder's field is the one the encoder example is tested on.
TEST(DocumentedFields, TheEncodersFieldIsTheExamples)
{
    const std::string json = blockAfter("**An encoder's field.**", "```json\n");
    EXPECT_EQ(json, contentOf(std::string(UHF_SOURCE_DIR) + "/examples/tag-encoder/blank-tags.json"));
    vt310field::Field field;
    std::string error;
    ASSERT_TRUE(vt310field::parseField(json, field, error)) << error;
    ASSERT_EQ(field.tags.size(), 2u);
    EXPECT_EQ(field.inject.at("writeEpc").wordsWritten, 2);
}

}  // namespace
