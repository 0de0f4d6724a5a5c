// IPv4 addresses from dotted text, names and numbers; their order, class letter and this machine's
// address. Names looked up are "localhost" and, when the hosts file holds it, the machine's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "KXError.h"
#include "KXIPAddress.h"
#include "KXStringPrint.h"

namespace {

TEST(KXIPAddress, DottedTextNumbersAndClasses) {
    struct Case {
        const char16_t* text;
        uint32_t value;
        char classType;
    };
    const Case cases[] = {
        {u"192.168.1.2", 0xC0A80102, 'C'},     {u"10.1.2.3", 0x0A010203, 'A'},
        {u"224.0.0.1", 0xE0000001, ' '},       {u"172.16.0.9", 0xAC100009, 'B'},
        {u"127.1", 0x7F000001, 'A'},           {u"0x0A.0.0.010", 0x0A000008, 'A'},
        {u"255.255.255.254", 0xFFFFFFFE, ' '},
    };
    for (const Case& c : cases) {
        const KXIPAddress address{KXString(c.text)};
        EXPECT_EQ(address.AsLong(), c.value) << KXString(c.text).AsUTF8();
        EXPECT_EQ(address.ClassType(), c.classType) << KXString(c.text).AsUTF8();
        EXPECT_TRUE(address.Defined());
        EXPECT_EQ(KXIPAddress(c.value), address);
        // The stored value is the network-order one of in_addr.
        const in_addr raw = address;
        EXPECT_EQ(ntohl(raw.s_addr), c.value);
        EXPECT_EQ(KXIPAddress(raw), address);
    }
    EXPECT_FALSE(KXIPAddress().Defined());
}

TEST(KXIPAddress, RefusedTextsKeepTheValue) {
    KXIPAddress address(0x0A000001);
    for (const char16_t* text : {u"255.255.255.255", u"localhost", u"1.2.3.x", u"", u"1.2.3.4.5"}) {
        EXPECT_FALSE(address.SetFromNumeric(KXString(text))) << KXString(text).AsUTF8();
        EXPECT_EQ(address.AsLong(), 0x0A000001u);
    }
    // A label longer than 63 is no name any resolver holds; the constructor gives 0 for it.
    const KXString unresolvable(u'q', 70);
    EXPECT_FALSE(address.SetFromSymbolic(unresolvable));
    EXPECT_EQ(address.AsLong(), 0x0A000001u);
    EXPECT_FALSE(KXIPAddress(unresolvable).Defined());
    EXPECT_FALSE(KXIPAddress(KXString(u"255.255.255.255")).Defined());
}

TEST(KXIPAddress, NamesAndTheirDottedFormAreEqual) {
    KXIPAddress address;
    EXPECT_TRUE(address.SetFromSymbolic(KXString(u"localhost")));
    EXPECT_EQ(address.AsLong(), 0x7F000001u);
    EXPECT_EQ(KXIPAddress(KXString(u"localhost")), KXIPAddress(KXString(u"127.0.0.1")));
    // Dotted text is also a name.
    EXPECT_TRUE(address.SetFromSymbolic(KXString(u"10.0.0.1")));
    EXPECT_EQ(address.AsLong(), 0x0A000001u);
}

TEST(KXIPAddress, OrderIsHostOrder) {
    const KXIPAddress low{KXString(u"10.0.0.2")};
    const KXIPAddress high{KXString(u"192.168.0.1")};
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < low);
    std::map<KXIPAddress, int> hosts{{high, 2}, {low, 1}, {KXIPAddress(0x0A000001), 0}};
    int expected = 0;
    for (const auto& [key, value] : hosts) {
        EXPECT_EQ(value, expected++);
    }
}

// Whether the hosts file names this machine, so that its look-up stays on the machine.
bool HostsFileNames(const std::string& name) {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        words >> word;  // the address
        while (words >> word) {
            if (word == name) {
                return true;
            }
        }
    }
    return false;
}

TEST(KXIPAddress, MyAddressIsThisMachines) {
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    if (!HostsFileNames(name)) {
        GTEST_SKIP() << "the hosts file does not name " << name;
    }
    const KXIPAddress mine = KXIPAddress::MyAddress();
    EXPECT_TRUE(mine.Defined());
    EXPECT_TRUE(mine.Local());
    KXString text;
    text.SetFromUTF8(name);
    EXPECT_TRUE(KXIPAddress(text).Local());
    EXPECT_FALSE(KXIPAddress(KXString(u"192.0.2.1")).Local());
    KXIPAddress::Clear();
    EXPECT_EQ(KXIPAddress::MyAddress(), mine);
}

}  // namespace
