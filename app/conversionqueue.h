#pragma once

#include <QListWidget>
#include <QString>
#include <cstdint>
#include <vector>

// The inputs of a batch, each with its state: waiting, converting (pages done and pages per
// second), done (the book's name), failed (the reason) or refused (why it was not started).
// The messages of a batch land here instead of in boxes that would stop it. UI thread only.
class ConversionQueue : public QListWidget
{
public:
    enum class State
    {
        waiting,
        converting,
        done,
        failed,
        refused,
        cancelled,
    };

    explicit ConversionQueue(QWidget* parent);

    // Forgets the last batch and starts a new one.
    void begin();
    // An input of the batch, waiting for its job; its row.
    int add(const QString& input, const QString& output);
    // The row the next messages belong to: the input being prepared, or -1 for the running job.
    void prepare(int row);
    bool preparingInput() const { return preparing >= 0; }
    // Adds a message to the row being prepared, else to the running one; false when neither is.
    bool note(const QString& message);
    // Marks a prepared input refused (its messages are the reason).
    void refuse(int row);
    // The job writing output has started, is at page done of total (-1: unknown), has ended.
    // False when no row of the batch writes output.
    bool started(const QString& output);
    void progressed(std::int32_t done, std::int32_t total, double pagesPerSecond);
    bool finished(const QString& output, std::int32_t status);
    // The waiting inputs become cancelled.
    void cancelWaiting();

    // Whether any input waits or converts.
    bool active() const;
    State state(int row) const;
    // What the user reads on a row, and at the end: "3 books written, 2 failed".
    QString rowText(int row) const;
    QString summary() const;

private:
    struct Entry
    {
        QString input;
        QString output;
        State state = State::waiting;
        QString detail; // the pages, or the reason
    };
    void show(int row);
    int rowOf(const QString& output) const;

    std::vector<Entry> entries;
    int preparing = -1;
    int running = -1;
};
