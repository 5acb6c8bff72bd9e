// goose_harness.h — the GOOSE configuration both GOOSE harnesses load: one
// publisher and two subscriptions (4 and 8 entries, a few of them mapped to the
// feeder automation's inputs), on the harnesses' own interface "fuzz0".
#pragma once

inline constexpr char kGooseCfg[] =
    "interface = fuzz0\n"
    "[publish]\nappid = 0x0001\nmac = 01-0C-CD-01-00-01\ngocbRef = PL01/LLN0$GO$gcbFA\n"
    "datSet = PL01/LLN0$dsFA\ngoID = PL01FA\nconfRev = 1\nvlan = 0\n"
    "[subscribe]\nappid = 0x0002\ngocbRef = PL02/LLN0$GO$gcbFA\ndatSet = PL02/LLN0$dsFA\nconfRev = 3\n"
    "entries = 4\nentry0 = GSE_KI_M01\nentry3 = GSE_KI_GLBS01\n"
    "[subscribe]\nappid = 0x0003\ngocbRef = PL03/LLN0$GO$gcbFA\ndatSet = PL03/LLN0$dsFA\nconfRev = 1\n"
    "entries = 8\nentry0 = GSE_KI_M02\nentry1 = GSE_KI_N01\nentry7 = GSE_KI_GLBS02\n";
