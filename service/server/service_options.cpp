/*
 * Parses the service's command line and holds its usage text. parseCommandLine walks the arguments
 * left to right. Each option sets one field, and options that take a value consume the next
 * argument. Values are checked as they are read, and the checks that span several options run
 * after the loop. Any error throws std::invalid_argument with an operator message, while --help
 * returns no options.
 */
#include "service/server/service_options.h"

#include "service/server/core/client_address.h"

#include <charconv>
#include <regex>
#include <stdexcept>

#include "platform/platform_name.h"

namespace oravel::service {
namespace {

// A base becomes a folder below the data folder: every component starts with a letter, digit,
// "_" or "-", so none can be "." or "..".
bool isValidBase(const std::string& base) {
  // The path is one or more "/"-led components, each starting with a letter, digit, "_" or "-".
  // "/studio/games" matches. "relative" fails for lack of a leading slash, and "/a/" fails because
  // its last component is empty.
  static const std::regex pattern("(/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+");
  return std::regex_match(base, pattern);
}

int parsePort(const std::string& text) {
  int port = -1;
  // The whole text must parse. "12ab" stops at 'a' so end falls short, "65536" parses but exceeds
  // 65535, and "-5" parses but is below 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    throw std::invalid_argument("Port invalide : " + text);
  }
  return port;
}

}  // namespace

// The default platform shown is the build's platform name, the same one parseCommandLine uses.
std::string usage() {
  return "Usage : quarrion_service --data DOSSIER [options]\n"
         "  --data DOSSIER        dossier des versions publiées et des statistiques (obligatoire)\n"
         "  --address ADRESSE     adresse d’écoute (127.0.0.1 par défaut)\n"
         "  --port N              port d’écoute (0 par défaut : un port libre)\n"
         "  --cert FICHIER        certificat TLS (PEM, chaîne complète)\n"
         "  --key FICHIER         clé privée TLS (PEM)\n"
         "  --plain-http          sert en http simple, sans TLS (tests et développement local)\n"
         "  --base CHEMIN         chemin de base servi, répétable ; le premier porte les statistiques\n"
         "                        (par défaut /quarrion-desktop, /veyport-desktop, /launcher)\n"
         "  --platform NOM        plateforme des manifestes servis (" +
         std::string(oravel::platform::name) +
         " par défaut)\n"
         "  --enable-faults       mode de pannes pour les tests (/_test/faults, /_test/requests)\n"
         "  --scrypt-cost N       coût scrypt des nouveaux mots de passe : puissance de deux de 1024 à\n"
         "                        32768 (16384 par défaut ; les tests prennent 1024)\n"
         "  --public-origin URL   origine publique des liens donnés aux joueurs (page de connexion,\n"
         "                        e-mails), ex. https://comptes.example.com ; par défaut l’adresse d’écoute\n"
         "  --database CONNEXION  base PostgreSQL partagée par plusieurs processus du service\n"
         "                        (postgresql://… ou « host=… dbname=… » ; mot de passe dans ~/.pgpass) ;\n"
         "                        par défaut des fichiers SQLite dans le dossier --data\n"
         "  --trusted-proxy ADRESSE  adresse du frontal (nginx) dont l’en-tête X-Forwarded-For donne\n"
         "                        l’adresse du client ; sans elle, l’adresse TCP du pair\n"
         "  --help                affiche cette aide\n";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  ServiceOptions options;
  // The platform defaults to the build's own, and --platform may replace it.
  options.platform = oravel::platform::name;
  bool basesGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The lambda advances i so that the loop skips the value. An option given last, such as a
    // trailing "--port", throws "Valeur manquante après --port".
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument("Valeur manquante après " + argument);
      return arguments[++i];
    };
    // Help returns at once with empty options, so later arguments go unchecked. Earlier arguments
    // have already been validated, so "--bogus --help" still throws.
    if (argument == "--help" || argument == "-h") {
      return {};
    } else if (argument == "--data") {
      options.dataFolder = value();
    } else if (argument == "--address") {
      options.address = value();
    } else if (argument == "--port") {
      options.port = parsePort(value());
    } else if (argument == "--cert") {
      options.certificate = value();
    } else if (argument == "--key") {
      options.privateKey = value();
    } else if (argument == "--plain-http") {
      options.plainHttp = true;
    } else if (argument == "--base") {
      // The first --base drops the three defaults, and each later one appends, keeping the order
      // given.
      if (!basesGiven) options.bases.clear();
      basesGiven = true;
      const std::string& base = value();
      if (!isValidBase(base)) throw std::invalid_argument("Chemin de base invalide : " + base);
      // Duplicates are found by exact string comparison, so "/a" twice is refused.
      for (const auto& other : options.bases) {
        if (other == base) throw std::invalid_argument("Chemin de base en double : " + base);
      }
      options.bases.push_back(base);
    } else if (argument == "--platform") {
      options.platform = value();
      // The name must start with a lower-case letter or digit and continue with those, "_" or "-".
      // "windows-x64" passes and "../x" is refused.
      if (!std::regex_match(options.platform, std::regex("[a-z0-9][a-z0-9_-]*"))) {
        throw std::invalid_argument("Plateforme invalide : " + options.platform);
      }
    } else if (argument == "--enable-faults") {
      options.enableFaults = true;
    } else if (argument == "--scrypt-cost") {
      const std::string& text = value();
      std::uint64_t cost = 0;
      // An unsigned from_chars accepts no sign, so "-1024" fails here. "1024k" leaves end short,
      // and isAllowedScryptCost decides which numbers are allowed.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cost);
      if (error != std::errc() || end != text.data() + text.size() || !isAllowedScryptCost(cost)) {
        throw std::invalid_argument("Coût scrypt invalide (puissance de deux de 1024 à 32768) : " + text);
      }
      options.scryptCost = cost;
    } else if (argument == "--public-origin") {
      options.publicOrigin = value();
      // scheme://host[:port], nothing after: the service appends its own paths.
      if (!std::regex_match(options.publicOrigin,
                            std::regex(R"(https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)"))) {
        throw std::invalid_argument("Origine publique invalide (https://hôte[:port], sans chemin) : " + options.publicOrigin);
      }
    } else if (argument == "--database") {
      options.database = value();
      // Only the shape is tested, as a postgres URL prefix or any text containing '='. The
      // database is not contacted here.
      const bool url = options.database.starts_with("postgresql://") || options.database.starts_with("postgres://");
      if (!url && options.database.find('=') == std::string::npos) {
        // Never echoed: a connection string may hold a password.
        throw std::invalid_argument("Connexion PostgreSQL invalide (postgresql://… ou « host=… dbname=… »).");
      }
    } else if (argument == "--trusted-proxy") {
      options.trustedProxy = value();
      // Any text that isIpAddress rejects is refused, including a hostname or an address with a
      // port.
      if (!isIpAddress(options.trustedProxy)) {
        throw std::invalid_argument("Adresse de frontal invalide : " + options.trustedProxy);
      }
    } else {
      throw std::invalid_argument("Option inconnue : " + argument);
    }
  }
  // These checks run after every argument is read, so option order does not matter. Note that
  // --address "" is parsed first and then refused here.
  if (options.dataFolder.empty()) throw std::invalid_argument("L’option --data est obligatoire.");
  if (options.address.empty()) throw std::invalid_argument("Adresse d’écoute vide.");
  // Plain HTTP refuses either TLS file, and HTTPS needs both of them.
  if (options.plainHttp && (!options.certificate.empty() || !options.privateKey.empty())) {
    throw std::invalid_argument("--plain-http exclut --cert et --key.");
  }
  if (!options.plainHttp && (options.certificate.empty() || options.privateKey.empty())) {
    throw std::invalid_argument("HTTPS demande --cert et --key (ou --plain-http pour servir en http simple).");
  }
  return {options};
}

}  // namespace oravel::service
