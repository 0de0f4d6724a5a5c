// The tour holds every window of the manager: each class of manager/ that derives, however far down,
// from QDialog, QMainWindow or the dockable frame base has a picture of its own (a tour window of its
// name, or of its name and a state), unless it is one of the few below that no user sees alone.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "ScreenshotTour.h"

namespace {

// The windows that no user sees alone: a base that only its derived windows show, or a frame that
// its window always holds. `shownIn` names the picture that shows it (empty for a base of many).
struct NotAlone {
    const char* shownIn;
    const char* why;
};
const std::map<std::string, NotAlone> kNotShownAlone{
    {"TDockableFRM", {"", "the dockable frames' base; each frame derived from it has its picture"}},
    {"TDetailMasterFRM", {"", "the detail frames' contract; each detail frame has its picture"}},
    {"TScriptDetailMasterFRM", {"TScriptFlatFRM", "the script editors' base"}},
    {"TScriptGlobalDetailFRM", {"TScriptGlobalFRM-21", "the script node's frame, docked in the configurator"}},
    {"TPropertieMasterFRM", {"TAllPropertiesFRM-16", "the property grid of the properties' frame"}},
    {"TProfileActionDetailFRM", {"TProfileFRM-Action-Transfer", "the profile editor's action grid"}},
    {"TProfileCompInstDetailFRM", {"TProfileFRM-ComponentInstance", "the profile editor's instance grid"}},
    {"TProfileGroupDetailFRM", {"TProfileGroupFRM", "the profile group editor's member tree"}},
    {"TAdapterListFRM", {"", "the type editor's lists' base; each list has its picture"}},
    {"TScriptListFRM", {"", "the type editor's script lists' base"}},
    {"TClassListFRM", {"TCompTypeFRM-ClassScripts", "the type editor's class list"}},
    {"TServiceListFRM", {"TCompTypeFRM-ServiceScripts", "the type editor's service list"}},
    {"TDetailMappingFRM", {"", "the couple editor's two-tree grids' base"}},
    {"TCouplePairLinesFRM", {"", "the net-change and deferred-action frames' base"}},
    {"TClassCoupleMappingFRM", {"TCompTypeCoupleFRM-ClassCouple", "the couple editor's class couples"}},
    {"TFieldCoupleMappingFRM", {"TCompTypeCoupleFRM-ClassCouple", "the class couple's field couples"}},
    {"TCompInstCoupleMappingFRM", {"TCompTypeCoupleFRM-ComponentInstance", "the couple editor's instance couples"}},
    {"TScriptClassCoupleFRM", {"TCompTypeCoupleFRM-Scripts", "the class couple's mapping script"}},
};

// Class name -> its bases, from every class head ("class X : public A, public B {") in the sources.
std::map<std::string, std::set<std::string>> ClassBases(const std::filesystem::path& root) {
    static const QRegularExpression head(QStringLiteral(R"(\bclass\s+(\w+)\s*(?:final\s*)?:\s*([^{;()]*)\{)"));
    static const QRegularExpression base(QStringLiteral(R"((?:public|protected|private)\s+([\w:]+))"));
    static const QRegularExpression comment(QStringLiteral(R"(//[^\n]*)"));
    std::map<std::string, std::set<std::string>> bases;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::filesystem::path& path = entry.path();
        const std::string extension = path.extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp") ||
            path.string().find("/tests/") != std::string::npos) {
            continue;
        }
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << path;
            continue;
        }
        // Comments hold examples of class heads, not classes.
        const QString source = QString::fromUtf8(file.readAll()).remove(comment);
        for (QRegularExpressionMatchIterator it = head.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            std::set<std::string>& parents = bases[match.captured(1).toStdString()];
            for (QRegularExpressionMatchIterator b = base.globalMatch(match.captured(2)); b.hasNext();) {
                parents.insert(b.next().captured(1).toStdString());
            }
        }
    }
    return bases;
}

bool IsWindow(const std::string& name, const std::map<std::string, std::set<std::string>>& bases, int depth = 0) {
    static const std::set<std::string> roots{"QDialog", "QMainWindow", "TDockableFRM"};
    if (roots.count(name) != 0) {
        return true;
    }
    const auto found = bases.find(name);
    if (found == bases.end() || depth > 20) {
        return false;
    }
    for (const std::string& parent : found->second) {
        if (IsWindow(parent, bases, depth + 1)) {
            return true;
        }
    }
    return false;
}

TEST(TourCompleteness, EveryDialogMainWindowAndFrameOfTheManagerHasItsPicture) {
    const auto bases = ClassBases(ORV_MANAGER_SOURCE_DIR);
    const std::vector<std::string> shown = orvtest::TourWindowNames();
    const auto pictured = [&](const std::string& name) {
        for (const std::string& window : shown) {
            if (window == name || window.rfind(name + "-", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> windows;
    std::vector<std::string> missing;
    for (const auto& [name, parents] : bases) {
        if (!IsWindow(name, bases) || kNotShownAlone.count(name) != 0) {
            continue;
        }
        windows.push_back(name);
        if (!pictured(name)) {
            missing.push_back(name);
        }
    }
    // The scan sees the manager's windows at all: the login, the main window, a frame.
    for (const char* known : {"TADOLoginFRM", "TMainFRM", "TProfileFRM"}) {
        EXPECT_NE(std::find(windows.begin(), windows.end(), known), windows.end()) << known;
    }
    EXPECT_EQ(missing, std::vector<std::string>{}) << "windows without a picture in the tour";
    // An exception is still a window of the manager, and the picture that shows it exists.
    for (const auto& [name, notAlone] : kNotShownAlone) {
        EXPECT_TRUE(IsWindow(name, bases)) << name << " (" << notAlone.why << ") is no window any more";
        if (*notAlone.shownIn != 0) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), notAlone.shownIn), shown.end()) << notAlone.shownIn;
        }
    }
}

}  // namespace
