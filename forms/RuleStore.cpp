#include "forms/RuleStore.h"

#include "record/HighlightRulesWrite.h"

#include <QFile>

RuleStore::RuleStore(std::filesystem::path path, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_watch(m_path.string())
{
    if (m_path.empty())
        return;
    load();
    m_timer.setInterval(kWatchIntervalMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RuleStore::checkFile);
    m_timer.start();
}

bool RuleStore::load()
{
    return use(highlight::loadRulesFile(m_path));
}

bool RuleStore::use(const highlight::LoadResult &result)
{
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
    if (m_watch.changed())
        m_reload.request([path = m_path] { return highlight::loadRulesFile(path); });
    const std::optional<highlight::LoadResult> loaded = m_reload.take();
    if (!loaded)
        return;
    if (use(*loaded))
        emit rulesChanged();
    else
        emit loadFailed(m_error);
}

bool RuleStore::save(const highlight::RuleSet &rules, QString *error)
{
    std::string why;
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
    m_rules = rules;
    if (m_path.empty())
        why = "there is no place for the rules file (neither XDG_CONFIG_HOME nor HOME is set)";
    // What was written is what is in use: it is not read again, and a read
    // of the file from before is forgotten.
    m_watch.changed();
    m_reload.discard();
    emit rulesChanged();
    if (!written && error != nullptr)
        *error = QString::fromStdString(why);
    return written;
}
