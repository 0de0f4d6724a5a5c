// The wait cursor of a long operation comes back however the operation ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <stdexcept>

#include "UNTHourglass.h"

namespace {

TEST(Hourglass, NestsAndComesBackAfterAThrow) {
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    try {
        Hourglass outer;
        {
            Hourglass inner;
            EXPECT_TRUE(Hourglass::IsOn());
        }
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw std::runtime_error("the operation failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(Hourglass::IsOn());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
