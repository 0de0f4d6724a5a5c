// Fuzz targets of what reaches the server from outside its process: configuration images a slave
// loads, output-line arrays a slave hands the main, and script trees an import reads. Each runs its
// corpus (server/tests/data/*-corpus: reproducers of faults found before) and then mutated inputs
// (testsupport/FuzzRunner.h for ORV_FUZZ_SECONDS, ORV_FUZZ_SEED, ORV_FUZZ_ARTIFACT; scripts/fuzz.sh
// runs them for a set time in the sanitizer build). Every input must give a clear result: never a
// fault, a hang, unbounded memory, or a byte read or written outside what it was given.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzRunner.h"
#include "KXBinaryStream.h"
#include "OleAuto.h"
#include "OwnedTempFolder.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerOutput/ORVServerOutput.h"

namespace {

namespace fs = std::filesystem;

long PeakMemoryKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t Below(std::mt19937_64& random, size_t n) {
    return n ? static_cast<size_t>(random() % n) : 0;
}

// Flips, cuts, repeats or replaces bytes; now and then sets a 32-bit word to an extreme.
std::string Mutated(std::mt19937_64& random, std::string bytes) {
    for (size_t edits = 1 + Below(random, 4); edits > 0; --edits) {
        const size_t at = Below(random, bytes.size() + 1);
        switch (Below(random, 5)) {
            case 0:
                if (at < bytes.size()) {
                    bytes[at] = static_cast<char>(bytes[at] ^ (1 << Below(random, 8)));
                }
                break;
            case 1: bytes.resize(at); break;
            case 2:
                if (at < bytes.size()) {
                    bytes.insert(at, bytes.substr(at, 1 + Below(random, 24)));
                }
                break;
            case 3: {
                static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 65535, 65536, 1 << 20};
                const int32_t value = extremes[Below(random, std::size(extremes))];
                if (at + 4 <= bytes.size()) {
                    std::memcpy(bytes.data() + (at & ~size_t{3}), &value, 4);
                }
                break;
            }
            default: bytes.insert(at, 1, static_cast<char>(random())); break;
        }
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Configuration images, as a slave loads them

void TryImage(const std::string& bytes) {
    KXMemoryBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    KXBinaryStream reader(buffer);
    ServerCfg::Cfg slave;
    slave.stream = &reader;
    const ORVStatus status = slave.LoadConfiguration();
    if (!status.IsOk()) {
        EXPECT_FALSE(status.GetMsg().IsNull() && status.GetNbStatus() == 0);
    }
    // Gaps of type numbers are filled with entries: what an image asks for stays small.
    EXPECT_LT(PeakMemoryKB(), 1024 * 1024) << "an image made the load grow past a gigabyte";
}

TEST(Fuzz, ImagesLoadOrFailClearly) {
    // The fixture's own image, to mutate beside the corpus.
    servertest::Repository repository(adotest::Db::SQLite);
    const auto loaded = servertest::LoadBoth(repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk());
    const std::string fixture(static_cast<const char*>(loaded->image->GetBuffer()), loaded->image->Size());
    orvtest::FuzzTarget target;
    target.name = "image";
    target.corpus = SERVER_TEST_DATA "/image-corpus";
    target.suiteCount = 300;
    target.run = [](const std::string& input, bool) { TryImage(input); };
    target.generate = [&](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        return Mutated(random, random() % 2 ? fixture : corpus[Below(random, corpus.size())]);
    };
    orvtest::RunFuzz(target);
    std::printf("image: peak memory %ld KB\n", PeakMemoryKB());
}

// ---------------------------------------------------------------------------------------------
// Output lines, as a slave hands them to the main: the array's lower bound and count come first
// (two 32-bit numbers), its bytes after them

void TryOutputLines(ORVServerOutput& output, const std::string& input) {
    if (input.size() < 8) {
        return;
    }
    int32_t lower = 0;
    uint32_t count = 0;
    std::memcpy(&lower, input.data(), 4);
    std::memcpy(&count, input.data() + 4, 4);
    count %= 1u << 16;  // the array's own size stays small; its bounds are what is tried
    const std::string bytes = input.substr(8);
    orvcom::Variant lines;
    lines.vt = VT_ARRAY | VT_UI1;
    lines.parray = SafeArrayCreateVector(VT_UI1, lower, count);
    ASSERT_NE(lines.parray, nullptr);
    void* data = nullptr;
    SafeArrayAccessData(lines.parray, &data);
    std::memcpy(data, bytes.data(), std::min<size_t>(count, bytes.size()));
    SafeArrayUnaccessData(lines.parray);
    const ORVServerOutput::LinesQueued queued = output.QueueOutputLines(lines);
    if (int64_t{lower} + count - 1 < INT32_MIN) {
        EXPECT_EQ(queued, ORVServerOutput::LinesQueued::Malformed) << lower << " " << count;
    }
    output.WaitUntilDrained();
}

TEST(Fuzz, OutputLinesQueueWholeOrNothing) {
    orvcom::Object<ORVServerMain>* main = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    const orvcom::ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    orvtest::FuzzTarget target;
    target.name = "outputlines";
    target.corpus = SERVER_TEST_DATA "/outputlines-corpus";
    target.suiteCount = 500;
    target.run = [&](const std::string& input, bool) { TryOutputLines(main->Output(), input); };
    target.generate = [](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        return Mutated(random, corpus[Below(random, corpus.size())]);
    };
    orvtest::RunFuzz(target);
}

// ---------------------------------------------------------------------------------------------
// Script trees, as an import reads them and an export writes them. One entry a line: "d path" a
// folder, "f path text" a file, "l path target" a symbolic link, "@out" the folder beside the root.

const char kOutside[] = "OUTSIDE";

void MakeTree(const fs::path& root, const fs::path& outside, const std::string& input) {
    std::istringstream lines(input);
    std::string kind, path, rest;
    while (lines >> kind >> path) {
        std::getline(lines, rest);
        if (!rest.empty() && rest.front() == ' ') {
            rest.erase(0, 1);
        }
        fs::path at = root;
        for (const fs::path& part : fs::path(path)) {
            // The harness itself never leaves the root.
            if (part != ".." && part != "." && part != "/" && !part.empty()) {
                at /= part;
            }
        }
        std::error_code ignored;
        if (at == root) {
            continue;
        }
        fs::create_directories(at.parent_path(), ignored);
        if (kind == "d") {
            fs::create_directories(at, ignored);
        } else if (kind == "f") {
            std::ofstream(at, std::ios::binary) << rest;
        } else if (kind == "l") {
            const fs::path target = rest.rfind("@out", 0) == 0 ? outside / rest.substr(std::min<size_t>(5, rest.size()))
                                                               : fs::path(rest);
            fs::create_symlink(target, at, ignored);
        }
    }
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

std::string RandomTree(std::mt19937_64& random) {
    static const std::vector<std::string> parts = {"Global", "global", "Specific", "DB", "ERP", "Classes",
                                                   "Services", "Mapping", "DB-DB", "ORDERS.vbs", "orders.vbs",
                                                   "Nightly.vbs", "Helpers.vbs", "Connection.vbs",
                                                   "ORDERS-ORDERS_COPY.vbs", "..", "x.vbs"};
    static const std::vector<std::string> targets = {"@out", "@out/secret.vbs", "@out/Global", "@out/Mapping",
                                                     "Global", "../Global/Nightly.vbs", "/dev/zero", "."};
    std::string tree;
    for (size_t entries = 1 + Below(random, 8); entries > 0; --entries) {
        std::string path;
        for (size_t depth = 1 + Below(random, 3); depth > 0; --depth) {
            path += (path.empty() ? "" : "/") + parts[Below(random, parts.size())];
        }
        switch (Below(random, 3)) {
            case 0: tree += "d " + path + "\n"; break;
            case 1: tree += "f " + path + " inside " + std::to_string(random() % 100) + "\n"; break;
            default: tree += "l " + path + " " + targets[Below(random, targets.size())] + "\n"; break;
        }
    }
    return tree;
}

TEST(Fuzz, ScriptTreesStayBelowTheirRoot) {
    servertest::Repository repository(adotest::Db::SQLite);
    const auto loaded = servertest::LoadBoth(repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk());
    ServerCfg::Cfg& cfg = loaded->main;
    const fs::path base = fs::path(orvtest::MakeTempFolder("orv-script-fuzz"));
    const fs::path outside = base / "outside";
    auto makeOutside = [&] {
        std::error_code ignored;
        fs::remove_all(outside, ignored);
        fs::create_directories(outside / "Global");
        fs::create_directories(outside / "Mapping");
        std::ofstream(outside / "secret.vbs") << kOutside;
        std::ofstream(outside / "Global/Nightly.vbs") << kOutside;
        std::ofstream(outside / "Mapping/ORDERS-ORDERS_COPY.vbs") << kOutside;
        return Files(outside);
    };
    const std::map<std::string, std::string> untouched = makeOutside();
    orvtest::FuzzTarget target;
    target.name = "script files";
    target.corpus = SERVER_TEST_DATA "/script-files-corpus";
    target.suiteCount = 60;
    target.run = [&](const std::string& input, bool) {
        const fs::path root = base / "Scripts";
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::create_directories(root);
        MakeTree(root, outside, input);
        cfg.ImportScriptFiles({KXString(std::u16string(root.u16string()))}, true, false);
        for (const auto& [id, script] : cfg.scripts) {
            EXPECT_EQ(script->text.AsUTF8().find(kOutside), std::string::npos) << "script " << id << " read outside";
        }
        cfg.ExportScriptFiles(KXString(std::u16string(root.u16string())));
        EXPECT_EQ(Files(outside), untouched) << "the export wrote outside its root";
        if (testing::Test::HasFailure()) {
            makeOutside();
        }
    };
    target.generate = [](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        std::string tree = RandomTree(random);
        if (random() % 2) {
            tree = corpus[Below(random, corpus.size())] + tree;
        }
        return tree;
    };
    orvtest::RunFuzz(target);
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
