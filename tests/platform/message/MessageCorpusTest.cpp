// The fuzzer's seed corpus must stay in the current flat form: regenerate it
// with make_message_corpus (fuzz build) when the form changes.
#include <Message.h>

#include <SampleMessages.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

TEST(MessageCorpus, SeedFilesAreTheSampleMessagesOfToday)
{
    auto samples = tembra_samples::messages();
    EXPECT_GE(samples.size(), 12u);
    for (const auto& [name, message] : samples) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(TEMBRA_SOURCE_DIR) + "/fuzz/corpus/message/" + name,
                           std::ios::binary);
        ASSERT_TRUE(file.good());
        std::string committed((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
        std::string flat;
        ASSERT_EQ(message.Flatten(&flat), B_OK);
        EXPECT_EQ(committed, flat);
        BMessage back;
        EXPECT_EQ(back.Unflatten(committed.data(), ssize_t(committed.size())), B_OK);
    }
}
