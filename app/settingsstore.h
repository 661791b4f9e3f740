#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <array>
#include <utility>
#include <vector>

class QComboBox;
class QWidget;

// The controls the dialog keeps between runs, each by its key under "options/".
using RememberedControls = std::vector<std::pair<QString, QWidget*>>;

// The user's settings (organisation and application "Tavrin"): the option controls by their
// shown state, the trims, and whatever else the dialog keeps by key. UI thread only.
class SettingsStore
{
public:
    SettingsStore();

    // Check boxes by their state, edits by their text, lists by their entry's text: a list that
    // gains entries keeps the user's choice.
    void saveControls(const RememberedControls& controls);
    // Sets each control that has a saved value; a list's entry that no longer exists is skipped,
    // but an editable list shows the saved text whether it is an entry or not.
    void restoreControls(const RememberedControls& controls) const;
    void saveTrims(const QString& key, const std::array<float, 4>& trims);
    // Leaves trims as they are when the saved value is missing or not four numbers.
    void restoreTrims(const QString& key, std::array<float, 4>& trims) const;
    // Selects the entry of list with the saved text, if there is one.
    void restoreChoice(const QString& key, QComboBox* list) const;

    QVariant value(const QString& key) const { return store.value(key); }
    bool contains(const QString& key) const { return store.contains(key); }
    void setValue(const QString& key, const QVariant& value) { store.setValue(key, value); }

private:
    QSettings store;
};
