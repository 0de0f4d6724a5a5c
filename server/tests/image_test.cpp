// The configuration image byte by byte: rows, values by type, secrets, and what a cut or empty
// image does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KXBinaryStream.h"
#include "KXException.h"
#include "KXStringStream.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerConfig/ServerCfgStream.h"
#include "status/ORVStatus.h"

namespace {

using ServerCfg::ConfigColumn;

// Columns that hold their own values, as a slave's do.
std::vector<ConfigColumn> Columns(const std::vector<ORVData>& values) {
    std::vector<ConfigColumn> row;
    for (const ORVData& value : values) {
        row.emplace_back(nullptr, nullptr, KXString());
        row.back().SetData(value);
    }
    return row;
}

std::string Hex(const KXBinaryStream& stream) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(stream.GetBuffer());
    std::string text;
    for (uint32_t i = 0; i < stream.Size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A reader over a copy of the bytes, as a slave holds them.
struct Replay {
    explicit Replay(const KXBinaryStream& image, uint32_t length = UINT32_MAX)
        : bytes(image.GetBuffer(), std::min(length, image.Size())), stream(bytes) {}
    KXMemoryBuffer bytes;
    KXBinaryStream stream;
};

std::string TextOf(const ORVData& value) {
    KXStringStream text;
    text << value.GetType().GetName() << L':';
    value.Dump(text);
    return text.GetStr().AsUTF8();
}

TEST(ConfigurationImage, OneComponentTypeRowByteForByte) {
    KXBinaryStream image(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    std::vector<ConfigColumn> row = Columns({ORVData(7), ORVData(u"DB"), ORVData(u"OLEDB")});
    EXPECT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &image, row, true));
    EXPECT_EQ(
        Hex(image),
        "02000000 0B000000 02000000 02000000 06000000 07000000 02000000 06000000 0B000000 02000000 44004200 "
        "02000000 06000000 0B000000 05000000 4F004C00 45004400 4200");
    EXPECT_EQ(image.Size(), 70u);
}

// Each kind of value as the slave gets it back: the integer form, texts, Null; other values as
// their text; and a column the image gives no value for keeps the one it had.
TEST(ConfigurationImage, ValuesAsTheSlaveGetsThemBack) {
    const struct {
        ORVData value;
        const char* replayed;
    } cases[] = {
        {ORVData(-12), "Integer:-12"},   {ORVData(7.0), "Integer:7"},
        {ORVData(7.5), "String:7.5"},    {ORVData(-0.125), "String:-0.125"},
        {ORVData(3e10), "String:3e+10"}, {ORVData(u"caf\u00e9 \U0001F600"), "String:caf\u00e9 \U0001F600"},
        {ORVData(u""), "String:"},       {ORVData(0, ORV::Null), "Null:Null"},
        {ORVData(), "Null:Null"},        {ORVData(true), "String:1"},
    };
    for (const auto& c : cases) {
        KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
        std::vector<ConfigColumn> written = Columns({c.value});
        ServerCfg::TransferConfigRow(ServerCfg::SysParamTable, &image, written, true);
        Replay replay(image);
        std::vector<ConfigColumn> read = Columns({ORVData(u"previous")});
        ASSERT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::SysParamTable, &replay.stream, read, false));
        EXPECT_EQ(TextOf(read[0].GetData()), c.replayed) << TextOf(c.value);
        EXPECT_TRUE(replay.stream.EndOfFile());
    }

    // A type the image carries without a value (one of a writer that records it so).
    KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
    KXBinaryStream_Put(image, int32_t{ServerCfg::SysParamTable});
    KXBinaryStream_Put(image, int32_t{ORV::DateTime});
    Replay replay(image);
    std::vector<ConfigColumn> read = Columns({ORVData(u"previous")});
    ASSERT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::SysParamTable, &replay.stream, read, false));
    EXPECT_EQ(TextOf(read[0].GetData()), "String:previous");
}

// The image carries integers in 32 bits: one beyond them is refused, never clamped.
TEST(ConfigurationImage, IntegersBeyondThirtyTwoBitsAreRefused) {
    for (const int64_t value : {int64_t{1} << 31, -(int64_t{1} << 31) - 1, (int64_t{1} << 53) + 1}) {
        KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
        std::vector<ConfigColumn> written = Columns({ORVData(value, ORV::Integer)});
        try {
            ServerCfg::TransferConfigRow(ServerCfg::SysParamTable, &image, written, true);
            ADD_FAILURE() << value << " was written";
        } catch (const KXException& refused) {
            const std::string message = KXString(refused.What()).AsUTF8();
            EXPECT_NE(message.find(std::to_string(value)), std::string::npos) << message;
        }
    }
    KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
    std::vector<ConfigColumn> edge = Columns({ORVData(int64_t{INT32_MIN}, ORV::Integer), ORVData(int64_t{INT32_MAX}, ORV::Integer)});
    EXPECT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::SysParamTable, &image, edge, true));
}

// A secret travels with the string tag 13 and comes back marked; its value is whole.
TEST(ConfigurationImage, SecretsKeepTheirMark) {
    KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
    std::vector<ConfigColumn> written = Columns({ORVData(u"pw"), ORVData(u"open")});
    written[0].SetSecret(true);
    ServerCfg::TransferConfigRow(ServerCfg::PropertiesTable, &image, written, true);
    EXPECT_EQ(Hex(image),
              "02000000 1D000000 02000000 06000000 0D000000 02000000 70007700 02000000 06000000 0B000000 "
              "04000000 6F007000 65006E00");
    Replay replay(image);
    std::vector<ConfigColumn> read = Columns({ORVData(), ORVData()});
    ASSERT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::PropertiesTable, &replay.stream, read, false));
    EXPECT_TRUE(read[0].IsSecret());
    EXPECT_EQ(read[0].AsString(), u"pw");
    EXPECT_FALSE(read[1].IsSecret());
}

// A row of another table stays for it; the end of the image ends every table.
TEST(ConfigurationImage, RowsStayForTheirTable) {
    KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
    std::vector<ConfigColumn> type = Columns({ORVData(7), ORVData(u"DB"), ORVData(u"OLEDB")});
    std::vector<ConfigColumn> couple = Columns({ORVData(1), ORVData(7), ORVData(7)});
    ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &image, type, true);
    ServerCfg::TransferConfigRow(ServerCfg::CompTypeCoupleTable, &image, couple, true);

    Replay replay(image);
    std::vector<ConfigColumn> read = Columns({ORVData(), ORVData(), ORVData()});
    EXPECT_FALSE(ServerCfg::TransferConfigRow(ServerCfg::ScriptCompTypeTable, &replay.stream, read, false));
    EXPECT_EQ(replay.stream.TellG(), 0u);
    EXPECT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &replay.stream, read, false));
    EXPECT_EQ(read[2].AsString(), u"OLEDB");
    EXPECT_FALSE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &replay.stream, read, false));
    EXPECT_FALSE(ServerCfg::TransferConfigRow(ServerCfg::ScriptCompTypeTable, &replay.stream, read, false));
    EXPECT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeCoupleTable, &replay.stream, read, false));
    EXPECT_FALSE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeCoupleTable, &replay.stream, read, false));
    // Without a stream the row step only answers yes.
    EXPECT_TRUE(ServerCfg::TransferConfigRow(ServerCfg::CompTypeCoupleTable, nullptr, read, false));
}

// Cut anywhere, an image gives back whole rows or throws the stream's error; a cut right after a
// row's table index leaves that row out.
TEST(ConfigurationImage, CutImagesNeverGiveAPartialRow) {
    KXBinaryStream image(new KXMemoryBuffer(1024), true, true);
    std::vector<ConfigColumn> row = Columns({ORVData(7), ORVData(u"DB"), ORVData(u"OLEDB")});
    ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &image, row, true);
    ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &image, row, true);
    for (uint32_t length = 0; length < image.Size(); ++length) {
        Replay replay(image, length);
        std::vector<ConfigColumn> read = Columns({ORVData(), ORVData(), ORVData()});
        int rows = 0;
        bool thrown = false;
        try {
            while (ServerCfg::TransferConfigRow(ServerCfg::CompTypeTable, &replay.stream, read, false)) {
                ++rows;
            }
        } catch (const KXException& e) {
            thrown = true;
        }
        const bool whole = length == 0 || length == 70 || length == 8 || length == 78;
        EXPECT_EQ(thrown, !whole) << length;
        EXPECT_EQ(rows, length < 70 ? 0 : 1) << length;
    }
}

// An empty image: every type table reports 5048 and nothing else loads; so does any image cut in the
// type tables' rows, which fails with the stream's error, and neither counts as loaded.
TEST(ConfigurationImage, EmptyImageReportsEveryTypeTable) {
    KXMemoryBuffer empty;
    KXBinaryStream stream(empty);
    ServerCfg::Cfg cfg;
    cfg.stream = &stream;
    const ORVStatus status = cfg.LoadConfiguration();
    EXPECT_EQ(status.GetNbStatus(), 20u) << ORVStatusText(status).AsUTF8();
    for (uint32_t i = 0; i < status.GetNbStatus(); i += 2) {
        EXPECT_EQ(status.Get(static_cast<int32_t>(i)).GetVal(), 5048);
    }
    EXPECT_NE(ORVStatusText(status).Find(u"ORV_ExecFlowType"), KXString::npos);
    EXPECT_FALSE(cfg.IsLoaded());
    EXPECT_TRUE(cfg.scripts.empty() && cfg.compTypes.empty() && cfg.profiles.empty());

    ServerCfg::Cfg none;
    EXPECT_TRUE(none.LoadConfiguration().IsError());
}

}  // namespace
