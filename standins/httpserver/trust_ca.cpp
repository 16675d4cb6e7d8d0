// Adds a test CA to, or removes it from, the LocalMachine Root store of the Wine prefix it runs in.
//   webclient_trust_ca add|remove <ca.pem>
// A separate process on purpose: crypt32 reads the root store once per process, so a program
// that adds a root to itself keeps verifying against the store as it was.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "remove") != 0)) {
    fprintf(stderr, "usage: webclient_trust_ca add|remove <ca.pem>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD der_len = 0;
  if (pem.empty() ||
      !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &der_len, nullptr, nullptr)) {
    fprintf(stderr, "cannot read a PEM certificate from %s\n", argv[2]);
    return 3;
  }
  std::vector<BYTE> der(der_len);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &der_len, nullptr, nullptr);

  bool add = strcmp(argv[1], "add") == 0;
  // Removal goes to the registry store itself: Wine's Root system store drops a deleted
  // certificate from its own copy only.
  HCERTSTORE root = CertOpenStore(add ? CERT_STORE_PROV_SYSTEM_W : CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) {
    fprintf(stderr, "cannot open the LocalMachine Root store: %lu\n", GetLastError());
    return 4;
  }
  int rc = 0;
  if (add) {
    if (!CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), der_len,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      fprintf(stderr, "cannot add the certificate: %lu\n", GetLastError());
      rc = 5;
    }
  } else {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der_len);
    PCCERT_CONTEXT found =
        cert ? CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr) : nullptr;
    if (found && !CertDeleteCertificateFromStore(found)) {
      fprintf(stderr, "cannot remove the certificate: %lu\n", GetLastError());
      rc = 6;
    }
    if (cert) CertFreeCertificateContext(cert);
  }
  CertCloseStore(root, 0);
  return rc;
}
