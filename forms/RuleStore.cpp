/*
 * Keeps the rule set in use together with the file it came from. A timer polls the watched file: a
 * good reading replaces the rules and is announced, a broken one only sets the error text and
 * leaves the rules alone. Saving goes the other way, from the given rules to the file, and ends in
 * saved(), which takes the rules into use.
 */
#include "forms/RuleStore.h"

#include "record/HighlightRulesWrite.h"

#include <QFile>

RuleStore::RuleStore(std::filesystem::path path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    if (m_path.empty())
        return;
    // Watched even when it cannot be used yet: it is used once it is right.
    use(m_file.choose(m_path, WatchedRules::OnBroken::Watch).loaded);
    m_timer.setInterval(kWatchIntervalMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RuleStore::checkFile);
    m_timer.start();
}

bool RuleStore::use(const highlight::LoadResult &result)
{
    // The rules are replaced only after a parse without errors, so a half-edited file never
    // empties the set.
    if (!result.parse.ok()) {
        QStringList lines;
        for (const highlight::RuleError &e : result.parse.errors)
            lines << QString::fromStdString(e.text());
        m_error = QStringLiteral("The highlight rules in %1 could not be read; the rules in use are kept.\n%2")
                      .arg(QFile::decodeName(m_path.string().c_str()), lines.join(u'\n'));
        return false;
    }
    m_error.clear();
    m_rules = result.parse.rules;
    return true;
}

void RuleStore::checkFile()
{
    if (m_path.empty())
        return;
    switch (m_file.check()) {
    case WatchedRules::Look::Nothing:
        return;
    case WatchedRules::Look::Good:
        use(m_file.inUse()->loaded);
        emit rulesChanged();
        return;
    case WatchedRules::Look::Broken:
        use(m_file.broken().loaded);
        emit loadFailed(m_error);
        return;
    }
}

bool RuleStore::save(const highlight::RuleSet &rules, QString *error)
{
    std::string why;
    // An empty path is never written to; saved() then gives its own reason.
    const bool written = !m_path.empty() && highlight::saveRulesFile(m_path, rules, &why);
    return saved(rules, written, why, error);
}

bool RuleStore::saveText(const highlight::RuleSet &rules, const std::string &text, QString *error)
{
    std::string why;
    const bool written = !m_path.empty() && highlight::writeRulesFile(m_path, text, &why);
    return saved(rules, written, why, error);
}

void RuleStore::use(const highlight::RuleSet &rules)
{
    m_rules = rules;
    emit rulesChanged();
}

bool RuleStore::saved(const highlight::RuleSet &rules, bool written, std::string why, QString *error)
{
    // Taken over before the result of the write is looked at, so a failed write still leaves the
    // new rules in use for this run.
    m_rules = rules;
    if (m_path.empty())
        why = "there is no place for the rules file (neither XDG_CONFIG_HOME nor HOME is set)";
    // What was written is what is in use: it is not read again, and a read
    // of the file from before is forgotten.
    m_file.written();
    emit rulesChanged();
    if (!written && error != nullptr)
        *error = QString::fromStdString(why);
    return written;
}
