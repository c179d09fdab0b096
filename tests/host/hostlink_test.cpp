#include <gtest/gtest.h>

#include "host/hostlink.h"
#include "tests/support/scripted_host.h"

using testhost::ScriptedHost;

TEST(HostAttach, FillsTheLinkFromTheStartMessage)
{
    ScriptedHost host({.nodecount = 4, .node = 2});
    host.setname(2, "Carol");
    EXPECT_EQ(host.attach(), 2);
    const HostLink& link = hostlink();
    EXPECT_EQ(link.ownmailbox, host.ownmailbox());
    EXPECT_STREQ(link.username, "Carol");
    EXPECT_EQ(hostputs("hi\r"), 3);
    EXPECT_EQ(host.texts(), (std::vector<std::string>{"hi\r"}));
}
