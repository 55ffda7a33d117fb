/*
 * Builds a Customer from one backend JSON object through the JsonFields helpers: required members
 * raise when absent or mistyped, optional texts stay empty when absent.
 */
#include "models/customer.h"

#include "services/json_fields.h"

using namespace JsonFields;

Customer Customer::fromJson(const nlohmann::ordered_json &object)
{
    // Members are read in this order; the first bad one ends the reading.
    Customer c;
    c.m_id = requiredInteger(object, "id");
    c.m_name = requiredText(object, "name");
    c.m_email = optionalText(object, "email");
    c.m_phone = requiredText(object, "phone");
    c.m_packageName = optionalText(object, "package_name");
    c.m_monthlyFee = requiredNumber(object, "monthly_fee");
    c.m_status = requiredText(object, "status");
    c.m_canConnect = requiredBool(object, "can_connect");
    c.m_connectBlockedReason = optionalText(object, "connect_blocked_reason");
    c.m_startDate = optionalText(object, "start_date");
    c.m_expiryDate = optionalText(object, "expiry_date");
    // When optionalBool yields no value, needs_voucher becomes false instead of staying empty.
    c.m_needsVoucher = optionalBool(object, "needs_voucher").value_or(false);
    return c;
}
