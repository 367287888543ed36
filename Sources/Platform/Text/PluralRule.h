// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace Qivo {

// Count texts take Qt's %n (or %1$n …): a whole number, formatted as %ld,
// whose value picks the text's plural form. Such a text holds its forms
// separated by "|" in the order of its language's rule ("%n item|%n items"
// for one|other; a single form where the language has no plural), and each
// form consumes the same arguments. The count is the argument of the first
// %n; a form missing from the text falls back to the last one given.
// formatText without a rule reads a count text as one|other.
enum class PluralRule {
    OneOther, // en, de, es, it: one for 1, other otherwise
    ZeroOneOther, // fr: one for 0 and 1, other otherwise
    Other, // zh: one form for every count
};

// The rule of an interface language ("en", "fr", "zh-Hans" …); one|other for
// a language it does not know.
PluralRule pluralRule(QStringView language);
// How many forms a count text of that rule holds.
int pluralFormCount(PluralRule rule);
// The forms of a count text, or the text alone when it holds no %n.
QStringList pluralForms(QStringView format);
// formatText with the plural form the rule picks.
QString formatText(QStringView format, const QVariantList &arguments, const QLocale &locale, PluralRule plural);

} // namespace Qivo
