/*
 * Builds the default theme values and fills the QML singleton with them.
 */
#include "theme/app_theme.h"

AppThemeValues buildAppTheme() { return AppThemeValues{}; }

AppTheme::AppTheme(QObject *parent)
    : QObject(parent)
    , AppThemeValues(buildAppTheme())
{
}
