// A 20 MB document of orders and lines: parsing (from its text and from a file) and XPath selection
// through KXDOMDocument, against the bare libxml2 calls with the same options. Our text comes as
// the KXString a caller holds; libxml2's as the UTF-8 bytes it reads.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KXDOM.h"
#include "KXError.h"
#include "RatioReporter.h"

namespace {

// Times three jobs on one generated order document, each once through KXDOMDocument and once
// through plain libxml2 calls. main builds the shared document first, so generating it and writing
// its file fall outside the timed loops. The parse benchmarks build and drop a tree in each
// iteration, while the selection benchmarks parse once before their loop and time only the query
// and the walk over its nodes. The pairs of benchmark names given to the runner in main tie each
// KXDOMDocument measurement to its libxml2 counterpart.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
constexpr char kSelection[] = "/orders/order[@status='open']/line";
// Must stay the same expression as kSelection, or the two selection benchmarks would do different
// work.
constexpr char16_t kSelection16[] = u"/orders/order[@status='open']/line";

struct Document {
    std::string utf8;
    KXString text;
    std::string path;

    Document() {
        utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n";
        // The size is tested before an order is added, so the text ends slightly above 20,000,000
        // bytes, well within the int length that xmlReadMemory takes.
        for (int order = 0; utf8.size() < 20 * 1000 * 1000; ++order) {
            // Order 0 is closed, 1 and 2 are open, 3 is closed again: about two orders in three
            // match the selection, each giving three line nodes.
            utf8 += "  <order id=\"" + std::to_string(order) + "\" status=\"" + (order % 3 ? "open" : "closed") +
                    "\" customer=\"C" + std::to_string(order % 977) + "\">\n";
            for (int line = 0; line < 3; ++line) {
                // The two escaped bytes are one non-ASCII character in UTF-8, so parsing and
                // conversion meet more than plain ASCII.
                utf8 += "    <line sku=\"S-" + std::to_string(order * 7 + line) + "\" qty=\"" +
                        std::to_string(line + 1) + "\">Article \xC3\xA9 " + std::to_string(line) + "</line>\n";
            }
            utf8 += "  </order>\n";
        }
        utf8 += "</orders>\n";
        text.SetFromUTF8(utf8);
        std::string folder = (std::filesystem::temp_directory_path() / "kx-xml-bench-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so folder holds the real name afterwards.
        if (!mkdtemp(folder.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = folder + "/orders.xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a benchmark reads it.
        std::ofstream(path, std::ios::binary) << utf8;
    }
    ~Document() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
    }
};

Document& TheDocument() {
    static Document document;
    return document;
}

void BM_OursParseText(benchmark::State& state) {
    const Document& source = TheDocument();
    for (auto _ : state) {
        // Created inside the loop, so its destruction is timed too, matching xmlFreeDoc in the
        // libxml2 version.
        const KXDOMDocument document = KXDOMDocument::Create();
        if (!document.Load(source.text, false)) {
            state.SkipWithError("not loaded");
        }
    }
}

void BM_Libxml2ParseText(benchmark::State& state) {
    const Document& source = TheDocument();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(source.utf8.data(), static_cast<int>(source.utf8.size()), nullptr, "UTF-8", kOptions);
        if (!doc) {
            state.SkipWithError("not loaded");
        }
        // SkipWithError does not leave the function, so this also runs after a failed parse;
        // xmlFreeDoc accepts null.
        xmlFreeDoc(doc);
    }
}

void BM_OursParseFile(benchmark::State& state) {
    const Document& source = TheDocument();
    KXString path;
    // Converted once, outside the timed loop.
    path.SetFromUTF8(source.path);
    for (auto _ : state) {
        const KXDOMDocument document = KXDOMDocument::Create();
        if (!document.Load(path, true)) {
            state.SkipWithError("not loaded");
        }
    }
}

void BM_Libxml2ParseFile(benchmark::State& state) {
    const Document& source = TheDocument();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadFile(source.path.c_str(), nullptr, kOptions);
        if (!doc) {
            state.SkipWithError("not loaded");
        }
        xmlFreeDoc(doc);
    }
}

void BM_OursSelect(benchmark::State& state) {
    const KXDOMDocument document = KXDOMDocument::Create();
    document.Load(TheDocument().text, false);
    int32_t found = 0;
    for (auto _ : state) {
        KXDOMNodeList lines = document.SelectNodes(kSelection16);
        found = lines.GetLength();
        for (KXDOMNode line = lines.GetNextNode(); line.IsValid(); line = lines.GetNextNode()) {
            benchmark::DoNotOptimize(line);
        }
    }
    state.counters["nodes"] = found;
}

void BM_Libxml2Select(benchmark::State& state) {
    const Document& source = TheDocument();
    xmlDocPtr doc = xmlReadMemory(source.utf8.data(), static_cast<int>(source.utf8.size()), nullptr, "UTF-8", kOptions);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    int found = 0;
    for (auto _ : state) {
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kSelection), context);
        // libxml2 may leave nodesetval null when nothing matches, which counts as 0.
        found = result->nodesetval ? result->nodesetval->nodeNr : 0;
        for (int i = 0; i < found; ++i) {
            benchmark::DoNotOptimize(result->nodesetval->nodeTab[i]);
        }
        // Frees the result and its node table; the nodes themselves belong to doc and serve the
        // next iteration.
        xmlXPathFreeObject(result);
    }
    state.counters["nodes"] = found;
    // The context refers to doc, so it goes first.
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
}

}  // namespace

BENCHMARK(BM_OursParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Select)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    TheDocument();
    // These strings must match the registered function names above.
    return orvbench::RunWithRatios(argc, argv,
                                   {{"BM_OursParseText", "BM_Libxml2ParseText"},
                                    {"BM_OursParseFile", "BM_Libxml2ParseFile"},
                                    {"BM_OursSelect", "BM_Libxml2Select"}});
}
