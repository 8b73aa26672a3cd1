// The registry of output drivers, device selection and device parameters.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

// Finds output drivers by device name in the null-terminated OutputDriverList and reads or sets
// their integer parameters. Dev_Select and Dev_SelectDisplay leave the chosen device in the
// driver's device field and then call Attach, while the parameter functions change that field only
// for one call, through DeviceSwitch. Names compare without regard to case. A parameter table ends
// at a null name, and each row points at the integer that holds its value, so a read goes straight
// to the driver's own storage.
int* Dev_FindParam(const DevParam* table, const char* name) {
  for (const DevParam* p = table; p && p->name; p++)
    if (strcasecmp(p->name, name) == 0) return p->value;
  return nullptr;
}

// The order matters: when a device name has no driver part, Dev_Find takes the first driver here
// that lists it.
OutputDriver* OutputDriverList[] = {&Win32_Driver, &PDFWrite_Driver, nullptr};

// ---- Selection -----------------------------------------------------------------------------------

OutputDriver* Dev_Find(const char* name, int* index) {
  if (!name) name = "";
  // device.driver: the part after the first dot names the driver (kept to 63 characters).
  char device[64];
  snprintf(device, sizeof device, "%s", name);
  const char* driver = nullptr;
  if (char* dot = strchr(device, '.')) {
    *dot = 0;
    // Taken from the full name, not from the cut copy, so a long driver part stays whole. Only the
    // first dot splits: "X.Y.Z" gives device "X" and driver "Y.Z".
    driver = strchr(name, '.') + 1;
  }
  for (OutputDriver** d = OutputDriverList; *d; d++) {
    if (driver && strcasecmp((*d)->name, driver) != 0) continue;
    for (int i = 0; (*d)->devices[i]; i++) {
      if (strcasecmp((*d)->devices[i], device) != 0) continue;
      if (index) *index = i;
      return *d;
    }
  }
  PS_message("ERROR: Not found driver for device: ", name);
  return nullptr;
}

OutputDriver* Dev_Select(const char* name) {
  int i = 0;
  OutputDriver* d = Dev_Find(name, &i);
  if (!d) return nullptr;
  // Points at the driver's own string, so the caller's name may go away. It is set before Attach,
  // which can then read the new choice.
  d->device = d->devices[i];
  if (d->Attach) d->Attach(nullptr);
  return d;
}

OutputDriver* Dev_SelectDisplay(void* context) {
  int i = 0;
  OutputDriver* d = Dev_Find(DisplayDriverName, &i);
  if (!d) return nullptr;
  d->device = d->devices[i];
  if (d->Attach) d->Attach(context);
  return d;
}

// Compares addresses before it reads anything from driver, so a null or stale pointer just gives
// nullptr.
const char* Dev_Registered(const OutputDriver* driver) {
  for (OutputDriver** d = OutputDriverList; *d; d++)
    if (*d == driver) return driver->name;
  return nullptr;
}

namespace {

// Makes a device of its driver current for a scope.
class DeviceSwitch {
 public:
  // previous_ is read before the body overwrites the field, so nested switches on one driver
  // unwind in the right order.
  DeviceSwitch(OutputDriver* d, int index) : d_(d), previous_(d->device) { d->device = d->devices[index]; }
  ~DeviceSwitch() { d_->device = previous_; }
  DeviceSwitch(const DeviceSwitch&) = delete;
  DeviceSwitch& operator=(const DeviceSwitch&) = delete;

 private:
  OutputDriver* d_;
  const char* previous_;
};

OutputDriver* FindQuiet(const char* device, int* index, const char* message) {
  // Dev_Find logs its own line too; the caller's names the operation.
  OutputDriver* d = Dev_Find(device, index);
  if (!d) PS_message(message, device ? device : "");
  return d;
}

}  // namespace

int setdevparam(const char* device, const char* name, int value) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: setdevparam can't find driver for device ");
  // A driver without SetParam gives 0 with no message; an unknown device is logged first.
  if (!d || !d->SetParam) return 0;
  DeviceSwitch use(d, i);
  return d->SetParam(name, value);
}

int getdevparam(const char* device, const char* name, int* value) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: getdevparam can't find driver for device ");
  if (!d || !d->GetParam) return 0;
  DeviceSwitch use(d, i);
  return d->GetParam(name, value);
}

int PS_devlist(void) {
  int drivers = 0;
  while (OutputDriverList[drivers]) drivers++;
  // Walks the drivers backwards, so the names of the first driver in the list end up on top of the
  // operand stack.
  for (int k = drivers - 1; k >= 0; k--) {
    const OutputDriver* d = OutputDriverList[k];
    for (int i = 0; d->devices[i]; i++) {
      int owners = 0;
      // The count includes the device itself, so 1 means unique. A shared name gets ".driver"
      // added, the form Dev_Find splits again.
      for (int j = 0; j < drivers; j++)
        for (int m = 0; OutputDriverList[j]->devices[m]; m++)
          if (strcasecmp(OutputDriverList[j]->devices[m], d->devices[i]) == 0) owners++;
      std::string text = d->devices[i];
      if (owners > 1) text += std::string(".") + d->name;
      if (PS_pushstring(text.c_str(), 1)) return ErrorId(PS_Errors.stackoverflow);
    }
  }
  return 0;
}

PSDict* PS_currentdevparams(const char* device) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: currentdevparams can't find driver for device ");
  if (!d || !d->ParamTab) return nullptr;
  const DevParam* table;
  {
    DeviceSwitch use(d, i);
    // Only this call needs the device switched; the values are read after the old one is back.
    table = d->ParamTab(d->devices[i]);
  }
  int n = 0;
  for (const DevParam* p = table; p && p->name; p++) n++;
  // One slot more than the table has, for DeviceName.
  PSDict* dict = PS_dict(n + 1);
  if (!dict) return nullptr;
  for (const DevParam* p = table; p && p->name; p++) {
    PSObject v = PS_makeint(*p->value);
    PS_def(dict, PS_name(p->name, 0), &v);
  }
  PSObject name;
  if (PS_newstring(&name, device, std::min<size_t>(strlen(device), 65535)) == 0)
    PS_def(dict, PS_name("DeviceName", 0), &name);
  return dict;
}

// Keys are checked and set one at a time in dictionary order. If the second of three is unknown,
// the first is already set and the third is never reached.
int PS_setdevparams(const char* device, const PSDict* params) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: setdevparams can't find driver for device ");
  if (!d) return ErrorId(PS_Errors.undefined);
  DeviceSwitch use(d, i);
  const DevParam* table = d->ParamTab ? d->ParamTab(d->devices[i]) : nullptr;
  for (int k = 0; k < params->count; k++) {
    const PSDictEntry& e = params->entries[k];
    if (PS_isintkey(e.key)) return ErrorId(PS_Errors.undefined);
    char key[128];
    if (!PS_nametext(e.key, key, sizeof key)) return ErrorId(PS_Errors.undefined);
    // A driver without a table gives null here, so its keys all end in undefined, while an empty
    // dictionary still succeeds.
    if (!Dev_FindParam(table, key)) return ErrorId(PS_Errors.undefined);
    if (PS_type(&e.value) != PS_INTEGER) return ErrorId(PS_Errors.typecheck);
    if (d->SetParam) d->SetParam(key, e.value.value.i);
  }
  return 0;
}
