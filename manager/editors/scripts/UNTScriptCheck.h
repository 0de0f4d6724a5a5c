// The check of a script's text before it is saved: the server's, when the manager has one.
//
//   TServerScriptCheck check(configWindow, [&](const QString& name, const QString& text) {
//       return AskServerToCheck(server, text, name);     // nullopt: passed; else the server's text
//   });                                                  // (ServerScriptCheck, UNTServerScriptCheck.h)
//   if (check.ValidateScript(name, text)) { ... write the text ... }
//
// - An empty text passes without asking; so does every text while no server is given.
// - A rejection opens a "Script Error" window of its own, owned by the window given, with the
//   server's text, and sets the script-error flag; a pass clears it.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

class TScriptCheckI {
public:
    virtual ~TScriptCheckI() = default;
    // True when the text may be written; a rejection has been shown.
    virtual bool ValidateScript(const QString& name, const QString& text) = 0;
};

class TServerScriptCheck : public TScriptCheckI {
public:
    using Server = std::function<std::optional<QString>(const QString& name, const QString& text)>;

    explicit TServerScriptCheck(QWidget* owner, Server server = {});

    bool ValidateScript(const QString& name, const QString& text) override;
    bool ScriptError() const { return scriptError_; }

private:
    QWidget* owner_;
    Server server_;
    bool scriptError_ = false;
};
