/*
 * Builds a failure from its text; m_utf8 is filled from m_text, so m_text must stay declared
 * before it.
 */
#include "services/failures.h"

AppFailure::AppFailure(QString text)
    : m_text(std::move(text))
    , m_utf8(m_text.toStdString())
{
}
