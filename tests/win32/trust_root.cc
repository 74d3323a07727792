// trust_root add|remove CERT.der: puts a test's own CA into the machine's trusted roots, or
// takes it out again, so that the system's certificate checks accept (or refuse) a local
// HTTPS server. Run inside the test prefix only; Wine's certutil cannot do this.
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool Add(HCERTSTORE store, const std::string& der) {
  return CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
}

bool Remove(HCERTSTORE store, const std::string& der) {
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (!wanted) return false;
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
  CertFreeCertificateContext(wanted);
  return !found || CertDeleteCertificateFromStore(found);  // deleting frees `found`
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc == 3 ? argv[1] : "";
  if (action != "add" && action != "remove") {
    std::fprintf(stderr, "usage: trust_root add|remove CERT.der\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file || der.empty()) {
    std::fprintf(stderr, "trust_root: cannot read %s\n", argv[2]);
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) {
    std::fprintf(stderr, "trust_root: cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  const bool done = action == "add" ? Add(store, der) : Remove(store, der);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!done) {
    std::fprintf(stderr, "trust_root: %s failed (%lu)\n", action.c_str(), error);
    return 1;
  }
  return 0;
}
