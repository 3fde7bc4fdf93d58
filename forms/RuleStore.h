#pragma once

#include "core/WatchedFiles.h"
#include "record/HighlightRules.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>

// The GUI's highlight rules: the rules file read at start (a missing file
// gives no rules), read again when it changes on disk, and saved by the
// editor. Every window that colours lines takes rules() and follows
// rulesChanged(). A file that cannot be read or parsed keeps the rules in
// use and says why through loadFailed().
class RuleStore : public QObject {
    Q_OBJECT
public:
    // How often the file is looked at.
    static constexpr int kWatchIntervalMs = 1000;

    // Reads the file at path (highlight::defaultRulesPath() for the
    // program; empty for no file) and starts watching it.
    explicit RuleStore(std::filesystem::path path, QObject *parent = nullptr);

    const highlight::RuleSet &rules() const { return m_rules; }
    const std::filesystem::path &path() const { return m_path; }
    // Why the last reading of the file failed; empty when it did not.
    const QString &error() const { return m_error; }
    // Whether a changed file is being read again.
    bool reloading() const { return m_file.reloading(); }

    // Writes the rules to the file and uses them at once; false with *error
    // set when the file could not be written (the rules are used anyway).
    // The file's own text is kept where the rules did not change, and a file
    // that already says these rules is not written.
    bool save(const highlight::RuleSet &rules, QString *error);
    // The same with the file's new text given (the editor's, which knows
    // where each rule came from).
    bool saveText(const highlight::RuleSet &rules, const std::string &text, QString *error);
    // Uses the rules at once, writing nothing (the file already says them).
    void use(const highlight::RuleSet &rules);
    // Looks at the file now (the timer does it once a second).
    void checkFile();

signals:
    void rulesChanged();
    // The file could not be read or is not a valid rules file: why.
    void loadFailed(const QString &message);

private:
    bool use(const highlight::LoadResult &result);
    bool saved(const highlight::RuleSet &rules, bool written, std::string why, QString *error);

    std::filesystem::path m_path;
    // A changed file is read again off the GUI thread, where the poll runs.
    WatchedRules m_file;
    highlight::RuleSet m_rules;
    QString m_error;
    QTimer m_timer;
};
