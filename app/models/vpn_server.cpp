#include "models/vpn_server.h"

#include "services/json_fields.h"

using namespace JsonFields;

VpnServer VpnServer::fromJson(const nlohmann::ordered_json &object)
{
    // Members are read in this order; the first bad one ends the reading.
    VpnServer s;
    s.m_id = requiredInteger(object, "id");
    s.m_name = requiredText(object, "name");
    s.m_location = requiredText(object, "location");
    s.m_countryCode = optionalText(object, "country_code");
    s.m_flag = optionalText(object, "flag");
    s.m_status = requiredText(object, "status");
    return s;
}
