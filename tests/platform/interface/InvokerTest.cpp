// BInvoker: the message it owns and replaces.
#include <Invoker.h>
#include <Message.h>

#include <gtest/gtest.h>

namespace
{

TEST(Invoker, SettingTheHeldMessageAgainKeepsIt)
{
    BInvoker invoker(new BMessage('list'), BMessenger());
    ASSERT_NE(invoker.Message(), nullptr);
    BMessage* held = invoker.Message();

    // Handing back the message it already owns must neither free it nor
    // lose it (under the address checker a freed one fails here).
    EXPECT_EQ(invoker.SetMessage(held), B_OK);
    EXPECT_EQ(invoker.Message(), held);
    EXPECT_EQ(invoker.Command(), uint32('list'));
    EXPECT_EQ(invoker.Message()->what, uint32('list'));

    // A new message replaces it; null clears.
    invoker.SetMessage(new BMessage('next'));
    EXPECT_EQ(invoker.Command(), uint32('next'));
    invoker.SetMessage(nullptr);
    EXPECT_EQ(invoker.Message(), nullptr);
    EXPECT_EQ(invoker.Command(), 0u);
}

} // namespace
