// secret_fixture.h — the installation's secrets file with the factory values, as
// tools/secretwriter writes it, and the maintenance tool's login request built
// from the factory password (for tests that must log in first).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "hmi_secret.h"

namespace secret_fixture {

constexpr const char* FACTORY_MT_PWD = "kq907315@       ";   // 9 characters, 7 blanks

inline HMI_SECRET_BODY factory_body()
{
    HMI_SECRET_BODY b{};
    std::memcpy(b.master_code[HS_MASTER_MAINT], "9043", 4);
    std::memcpy(b.master_code[HS_MASTER_GROUP], "7586", 4);
    b.refused_user = 586;
    std::memcpy(b.mt_default, FACTORY_MT_PWD, 16);
    std::memcpy(b.pda_id, "PLENWICK-PDA-ID-0001", 20);
    return b;
}

// Writes the factory secrets below the current root and forgets any loaded copy.
inline bool write_factory()
{
    hmi_secret_reset();
    return hmi_secret_write(factory_body()) == 0;
}

// The 16 password bytes bit-inverted, as the tool sends them.
inline std::vector<uint8_t> inverted(const char* text16)
{
    std::vector<uint8_t> v(16);
    for (int i = 0; i < 16; ++i) v[size_t(i)] = uint8_t(~uint8_t(text16[i]));
    return v;
}

// Command 52 (type 0x8A) with `text16` and the user name "tester".
inline std::vector<uint8_t> login_request(const char* text16 = FACTORY_MT_PWD)
{
    std::vector<uint8_t> r{0x8A, 52};
    const auto p = inverted(text16);
    r.insert(r.end(), p.begin(), p.end());
    for (const char* n = "tester"; *n; ++n) r.push_back(uint8_t(*n));
    r.push_back(0);
    return r;
}

}  // namespace secret_fixture
