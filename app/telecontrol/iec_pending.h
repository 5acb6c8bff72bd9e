// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

void IECCommTask(void);        // serial channel engines, then the cascade links
void IEC104_Ether_App(void);   // IEC 104 engine of the five network instances
void sec_app(void);            // security-extension session time-outs
int  IEC_CommInit(void);      // applies serial channels whose bInit is set
int  Net_Init(void);          // applies network blocks whose bInit is set
int  net_104_init(void);
int  net_104link_init(void);
int  net_104_exit(void);
int  net_104link_exit(void);
