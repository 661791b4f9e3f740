/*
 * Keeps a list widget and a vector of entries in step, so that row i of the list shows entries[i],
 * and rebuilds a row's text from its entry after a change. A batch opens with begin() and gets its
 * rows from add(); prepare(), note() and refuse() then record what happens while an input is made
 * ready. The reports of a job find their row by output path in started(), which stores it in
 * `running` for progressed() and finished(). State and detail live in the entry alone; the widget
 * holds just the text made from them.
 */
#include "app/conversionqueue.h"

#include <QFileInfo>

ConversionQueue::ConversionQueue(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("queue"));
    setAccessibleName(QStringLiteral("Conversion queue"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
}

void ConversionQueue::begin()
{
    // Entries, both indexes and the list items go together: an index left from the last batch
    // would point into an emptied vector.
    entries.clear();
    preparing = -1;
    running = -1;
    clear();
}

int ConversionQueue::add(const QString& input, const QString& output)
{
    entries.push_back({input, output, State::waiting, {}});
    // Passing the list as parent appends the item and gives the list its ownership, so the item's
    // row equals the index of the entry pushed just before.
    auto* item = new QListWidgetItem(this);
    item->setToolTip(input);
    const int row = static_cast<int>(entries.size()) - 1;
    show(row);
    return row;
}

void ConversionQueue::prepare(int row)
{
    preparing = row;
}

bool ConversionQueue::note(const QString& message)
{
    // The prepared row comes first, because an earlier input may already convert meanwhile: with
    // preparing 3 and running 1, the message goes to row 3.
    const int row = preparing >= 0 ? preparing : running;
    if (row < 0) {
        return false;
    }
    Entry& entry = entries[static_cast<std::size_t>(row)];
    const QString text = message.trimmed().replace(u'\n', u' ');
    // The first message says why; later ones are its consequences.
    if (entry.state == State::converting || entry.state == State::waiting ||
        entry.detail.isEmpty()) {
        entry.detail = text;
    }
    // A message during preparation fails the row at once. On the running row the state is left to
    // finished(), which learns it from the job's status.
    if (row == preparing) {
        entry.state = State::failed;
    }
    show(row);
    return true;
}

void ConversionQueue::refuse(int row)
{
    // Changes the state alone, so the reason stored by note() stays on the row. It has to follow
    // the messages, since note() would set a prepared row back to failed.
    entries[static_cast<std::size_t>(row)].state = State::refused;
    show(row);
}

// Rows that have ended are passed over, so two inputs with the same output are told apart by
// order: if rows 0 and 2 share it and row 0 is done, the next start finds row 2.
int ConversionQueue::rowOf(const QString& output) const
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].output == output && entries[i].state == State::waiting) {
            return static_cast<int>(i);
        }
        if (entries[i].output == output && static_cast<int>(i) == running) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ConversionQueue::started(const QString& output)
{
    const int row = rowOf(output);
    if (row < 0) {
        return false;
    }
    running = row;
    entries[static_cast<std::size_t>(row)].state = State::converting;
    entries[static_cast<std::size_t>(row)].detail.clear();
    show(row);
    scrollToItem(item(row));
    return true;
}

void ConversionQueue::progressed(std::int32_t done, std::int32_t total, double pagesPerSecond)
{
    if (running < 0) {
        return;
    }
    const QString rate = QString::number(pagesPerSecond, 'f', 1);
    // With done 12, total 40 and a rate of 3.46 the row reads "12/40 pages, 3.5 pages/s"; a total
    // of 0 or less leaves out the "/40".
    entries[static_cast<std::size_t>(running)].detail =
        total > 0 ? QStringLiteral("%1/%2 pages, %3 pages/s").arg(done).arg(total).arg(rate)
                  : QStringLiteral("%1 pages, %2 pages/s").arg(done).arg(rate);
    show(running);
}

bool ConversionQueue::finished(const QString& output, std::int32_t status)
{
    if (running < 0 || entries[static_cast<std::size_t>(running)].output != output) {
        return false;
    }
    Entry& entry = entries[static_cast<std::size_t>(running)];
    // Status 0 is done and 2 is cancelled; any other value is a failure, which keeps the detail
    // the row already has.
    if (status == 0) {
        entry.state = State::done;
        entry.detail = QFileInfo(entry.output).fileName();
    } else if (status == 2) {
        entry.state = State::cancelled;
        entry.detail.clear();
    } else {
        entry.state = State::failed;
    }
    show(running);
    running = -1;
    return true;
}

void ConversionQueue::cancelWaiting()
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].state == State::waiting) {
            entries[i].state = State::cancelled;
            show(static_cast<int>(i));
        }
    }
}

bool ConversionQueue::active() const
{
    for (const Entry& entry : entries) {
        if (entry.state == State::waiting || entry.state == State::converting) {
            return true;
        }
    }
    return false;
}

ConversionQueue::State ConversionQueue::state(int row) const
{
    return entries.at(static_cast<std::size_t>(row)).state;
}

QString ConversionQueue::rowText(int row) const
{
    const Entry& entry = entries.at(static_cast<std::size_t>(row));
    const QString name = QFileInfo(entry.input).fileName();
    // Both values go into one arg() call, which fills the places in a single pass; chained calls
    // would take a "%1" inside a file name for a place to fill.
    const auto with = [&](const QString& state) {
        return entry.detail.isEmpty() ? QStringLiteral("%1: %2").arg(name, state)
                                      : QStringLiteral("%1: %2, %3").arg(name, state, entry.detail);
    };
    switch (entry.state) {
    case State::waiting:
        return with(QStringLiteral("waiting"));
    case State::converting:
        return with(QStringLiteral("converting"));
    case State::done:
        return QStringLiteral("%1: done, %2").arg(name, entry.detail);
    case State::failed:
        return with(QStringLiteral("failed"));
    case State::refused:
        return with(QStringLiteral("refused"));
    case State::cancelled:
        return with(QStringLiteral("cancelled"));
    }
    return name;
}

QString ConversionQueue::summary() const
{
    int written = 0;
    int failed = 0;
    int cancelled = 0;
    // Refused rows count as failed, and rows that wait or convert are not counted: two done, one
    // refused and one cancelled give "2 books written, 1 failed, 1 cancelled".
    for (const Entry& entry : entries) {
        written += entry.state == State::done ? 1 : 0;
        failed += entry.state == State::failed || entry.state == State::refused ? 1 : 0;
        cancelled += entry.state == State::cancelled ? 1 : 0;
    }
    QString text = written == 1 ? QStringLiteral("1 book written")
                                : QStringLiteral("%1 books written").arg(written);
    if (failed > 0) {
        text += QStringLiteral(", %1 failed").arg(failed);
    }
    if (cancelled > 0) {
        text += QStringLiteral(", %1 cancelled").arg(cancelled);
    }
    return text;
}

void ConversionQueue::show(int row)
{
    item(row)->setText(rowText(row));
}
