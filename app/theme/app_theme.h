/*
 * Keeps the application's theme in a plain struct and exposes every value to QML through a
 * singleton. AppThemeValues holds the colours, font family, corner radius, paddings and title-bar
 * settings, with in-class initialisers as the defaults. buildAppTheme produces an instance.
 * AppTheme inherits both QObject and those values, and its constructor copies in what
 * buildAppTheme returns. Each field is published as a CONSTANT MEMBER property, so QML reads the
 * inherited field directly and is never notified of a change.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The visual theme of the application: a light theme seeded from the brand
// green, with the colours, radii and paddings the controls are drawn with.
struct AppThemeValues
{
    // seed, primary, filledButtonBackground and accent all start from this same value.
    QColor seed{0x10, 0xB9, 0x81};
    QColor primary{0x10, 0xB9, 0x81};
    QColor pageBackground{0xF9, 0xFA, 0xFB};
    QString fontFamily{QStringLiteral("Segoe UI")};
    QColor filledButtonBackground{0x10, 0xB9, 0x81};
    QColor onFilledButton{Qt::white};
    int filledButtonVerticalPadding = 14;
    int cornerRadius = 10;
    QColor fieldFill{Qt::white};
    QColor fieldBorder{0xE5, 0xE7, 0xEB};
    int fieldBorderWidth = 1;
    QColor titleBarBackground{Qt::white};
    // Same value as textStrong below.
    QColor titleBarForeground{0x1F, 0x29, 0x37};
    int titleBarElevation = 0;
    bool titleBarCentred = false;
    // Colours that carry meaning.
    QColor accent{0x10, 0xB9, 0x81};
    QColor error{0xDC, 0x26, 0x26};
    QColor amber{0xD9, 0x77, 0x06};
    // Text greys.
    QColor textStrong{0x1F, 0x29, 0x37};
    QColor textMuted{0x6B, 0x72, 0x80};
};

// Returns a default-constructed AppThemeValues, so the initialisers above make up the whole theme.
AppThemeValues buildAppTheme();

// The theme as QML sees it: `Theme.accent`, `Theme.cornerRadius`, …
class AppTheme : public QObject, public AppThemeValues
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor seed MEMBER seed CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor pageBackground MEMBER pageBackground CONSTANT)
    Q_PROPERTY(QString fontFamily MEMBER fontFamily CONSTANT)
    Q_PROPERTY(QColor filledButtonBackground MEMBER filledButtonBackground CONSTANT)
    Q_PROPERTY(QColor onFilledButton MEMBER onFilledButton CONSTANT)
    Q_PROPERTY(int filledButtonVerticalPadding MEMBER filledButtonVerticalPadding CONSTANT)
    Q_PROPERTY(int cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill CONSTANT)
    Q_PROPERTY(QColor fieldBorder MEMBER fieldBorder CONSTANT)
    Q_PROPERTY(int fieldBorderWidth MEMBER fieldBorderWidth CONSTANT)
    Q_PROPERTY(QColor titleBarBackground MEMBER titleBarBackground CONSTANT)
    Q_PROPERTY(QColor titleBarForeground MEMBER titleBarForeground CONSTANT)
    Q_PROPERTY(int titleBarElevation MEMBER titleBarElevation CONSTANT)
    Q_PROPERTY(bool titleBarCentred MEMBER titleBarCentred CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber CONSTANT)
    Q_PROPERTY(QColor textStrong MEMBER textStrong CONSTANT)
    Q_PROPERTY(QColor textMuted MEMBER textMuted CONSTANT)

public:
    // The default argument makes the class default-constructible, which QML_SINGLETON registration
    // relies on when no create function is given.
    explicit AppTheme(QObject *parent = nullptr);
};
