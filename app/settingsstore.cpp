/*
 * Copies option widgets to and from QSettings, choosing the stored form by each widget's runtime
 * type, so one list of keys and widgets serves both directions. Saving and restoring must use the
 * same keys and widget types, or a value finds no taker. A missing or unusable value leaves the
 * widget or the trims as they were, so callers set their defaults before restoring.
 */
#include "app/settingsstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

const QString optionsGroup = QStringLiteral("options/");

void select(QComboBox* list, const QVariant& value)
{
    // An editable list keeps what was typed, in its entries or not.
    if (list->isEditable() && value.isValid()) {
        list->setCurrentText(value.toString());
        return;
    }
    // An invalid value or a text that no entry matches gives -1, and the current choice stays.
    const int index = value.isValid() ? list->findText(value.toString(), Qt::MatchExactly) : -1;
    if (index >= 0) {
        list->setCurrentIndex(index);
    }
}

} // namespace

SettingsStore::SettingsStore() : store(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")) {}

void SettingsStore::saveControls(const RememberedControls& controls)
{
    for (const auto& [key, control] : controls) {
        if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
            store.setValue(optionsGroup + key, box->isChecked());
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
            store.setValue(optionsGroup + key, edit->text());
        } else if (const auto* list = qobject_cast<const QComboBox*>(control)) {
            store.setValue(optionsGroup + key, list->currentText());
        }
    }
}

void SettingsStore::restoreControls(const RememberedControls& controls) const
{
    for (const auto& [key, control] : controls) {
        const QVariant value = store.value(optionsGroup + key);
        if (!value.isValid()) {
            continue;
        }
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->setChecked(value.toBool());
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(value.toString());
        } else if (auto* list = qobject_cast<QComboBox*>(control)) {
            select(list, value);
        }
    }
}

void SettingsStore::saveTrims(const QString& key, const std::array<float, 4>& trims)
{
    QVariantList list;
    for (const float value : trims) {
        // Widened to double, which holds every float exactly.
        list.append(static_cast<double>(value));
    }
    store.setValue(optionsGroup + key, list);
}

void SettingsStore::restoreTrims(const QString& key, std::array<float, 4>& trims) const
{
    const QVariantList list = store.value(optionsGroup + key).toList();
    // Checked before the first write, so a list of three values changes none of the four trims.
    if (list.size() != static_cast<qsizetype>(trims.size())) {
        return;
    }
    for (std::size_t i = 0; i < trims.size(); ++i) {
        trims[i] = list[static_cast<qsizetype>(i)].toFloat();
    }
}

void SettingsStore::restoreChoice(const QString& key, QComboBox* list) const
{
    // The key is used as given, without the "options/" prefix of the other restoring calls.
    select(list, store.value(key));
}
