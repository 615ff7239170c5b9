// Writes corpus.jsonl: about a thousand labelled sentences in five languages with values of the
// nine types that flows redact by default, and sentences of look-alikes that must stay.
// Seeded, so the same faker version always gives the same file.
//
//   node src/filtermanager/testdata/make_corpus.mjs > src/filtermanager/testdata/corpus.jsonl
//
// Each line: {"lang": "de", "text": "...", "spans": [{"type": "email", "start": 3, "end": 20}]}
// with byte offsets into the UTF-8 text, end exclusive.
import { fakerEN_US, fakerNL, fakerDE, fakerFR, fakerES } from '@faker-js/faker';

const fakers = { en: fakerEN_US, nl: fakerNL, de: fakerDE, fr: fakerFR, es: fakerES };
Object.values(fakers).forEach((f, i) => f.seed(4242 + i));
const pick = (f, list) => list[f.number.int({ min: 0, max: list.length - 1 })];

const months = {
  en: ['January', 'March', 'June', 'October', 'December'],
};

const value = {
  'person-name': (f) => `${f.person.firstName()} ${f.person.lastName()}`,
  email: (f) => f.internet.email(),
  url: (f) => f.internet.url().replace(/\/$/, '') + pick(f, ['', '/docs', '/login?next=home', '/a/b.html']),
  ipv4: (f) => f.internet.ipv4(),
  'credit-card': (f) =>
    f.finance.creditCardNumber(pick(f, ['4###-####-####-###L', '5###-####-####-###L', '4### #### #### ###L', '4##############L'])),
  ssn: (f) =>
    `${f.number.int({ min: 1, max: 665 }).toString().padStart(3, '0')}-${f.number
      .int({ min: 1, max: 99 })
      .toString()
      .padStart(2, '0')}-${f.number.int({ min: 1, max: 9999 }).toString().padStart(4, '0')}`,
  'phone-number': (f, lang) => (lang === 'en' ? f.phone.number({ style: 'national' }) : f.phone.number()),
  date: (f, lang) => {
    const d = f.date.between({ from: '1950-01-01', to: '2030-12-31' });
    const dd = String(d.getUTCDate()).padStart(2, '0');
    const mm = String(d.getUTCMonth() + 1).padStart(2, '0');
    const yyyy = d.getUTCFullYear();
    if (lang === 'en') {
      return pick(f, [`${mm}/${dd}/${yyyy}`, `${yyyy}-${mm}-${dd}`, `${pick(f, months.en)} ${d.getUTCDate()}, ${yyyy}`]);
    }
    return pick(f, [`${dd}/${mm}/${yyyy}`, `${yyyy}-${mm}-${dd}`, `${dd}-${mm}-${yyyy}`]);
  },
  age: (f) => String(f.number.int({ min: 2, max: 99 })),
};

// {x} is a value of type x. An age is labelled by its number alone.
const templates = {
  en: {
    'person-name': ['Yesterday {person-name} signed the contract.', 'Please forward this to {person-name} before noon.', 'The report was written by {person-name}.', 'Dear {person-name}, thank you for your order.'],
    email: ['You can reach me at {email} any time.', 'Send the invoice to {email}, please.'],
    url: ['The documentation lives at {url} now.', 'Open {url} in your browser.'],
    ipv4: ['The server at {ipv4} stopped answering.', 'Requests came from {ipv4} all night.'],
    'credit-card': ['The card {credit-card} was charged twice.', 'Card number: {credit-card}'],
    ssn: ['Her social security number is {ssn}.', 'SSN {ssn} appears on the form.'],
    'phone-number': ['Call me on {phone-number} after six.', 'My phone number is {phone-number}.'],
    date: ['The meeting was moved to {date}.', 'Born on {date} in a small town.'],
    age: ['The patient is {age} years old.', 'A man aged {age} was seen leaving.'],
    mixed: ['{person-name} wrote from {email} on {date}.', 'Contact {person-name} at {phone-number}.'],
    distractor: ['We flew from Paris to New York in March.', 'Upgrade to version 2.4.1 before Friday.', 'Use std::string instead of char pointers.', 'Apple and Amazon reported results in May.', 'The Golden Gate Bridge is in San Francisco.', 'Build 10.2.3.4 failed on the main branch.', 'Chapter 12 covers the years 1990 to 2000.'],
  },
  nl: {
    'person-name': ['Gisteren heeft {person-name} het contract getekend.', 'Stuur dit voor de middag door naar {person-name}.', 'Het rapport is geschreven door {person-name}.'],
    email: ['Je kunt me altijd bereiken via {email}.', 'Stuur de factuur naar {email} alsjeblieft.'],
    url: ['De documentatie staat nu op {url}.', 'Open {url} in je browser.'],
    ipv4: ['De server op {ipv4} reageert niet meer.'],
    'credit-card': ['De kaart {credit-card} is twee keer belast.'],
    ssn: ['Haar Amerikaanse social security number is {ssn}.'],
    'phone-number': ['Bel me na zessen op {phone-number}.', 'Mijn telefoonnummer is {phone-number}.'],
    date: ['De vergadering is verplaatst naar {date}.'],
    age: ['De patiënt is {age} jaar oud.'],
    mixed: ['{person-name} mailde vanaf {email} op {date}.'],
    distractor: ['We vlogen in maart van Amsterdam naar Rotterdam.', 'Werk bij naar versie 3.1.0 voor vrijdag.', 'Philips en Shell publiceerden hun cijfers in mei.'],
  },
  de: {
    'person-name': ['Gestern hat {person-name} den Vertrag unterschrieben.', 'Bitte leiten Sie das an {person-name} weiter.', 'Der Bericht wurde von {person-name} geschrieben.'],
    email: ['Sie erreichen mich jederzeit unter {email}.', 'Schicken Sie die Rechnung bitte an {email}.'],
    url: ['Die Dokumentation liegt jetzt unter {url}.', 'Öffnen Sie {url} im Browser.'],
    ipv4: ['Der Server unter {ipv4} antwortet nicht mehr.'],
    'credit-card': ['Die Karte {credit-card} wurde zweimal belastet.'],
    ssn: ['Ihre amerikanische Sozialversicherungsnummer ist {ssn}.'],
    'phone-number': ['Rufen Sie mich unter {phone-number} an.', 'Meine Telefonnummer lautet {phone-number}.'],
    date: ['Die Besprechung wurde auf den {date} verschoben.'],
    age: ['Der Patient ist {age} Jahre alt.'],
    mixed: ['{person-name} schrieb am {date} von {email}.'],
    distractor: ['Wir fuhren im März von München nach Köln.', 'Aktualisieren Sie vor Freitag auf Version 5.0.2.', 'Siemens und Bosch meldeten im Mai ihre Zahlen.'],
  },
  fr: {
    'person-name': ['Hier, {person-name} a signé le contrat.', "Merci de transmettre ceci à {person-name} avant midi.", 'Le rapport a été rédigé par {person-name}.'],
    email: ["Vous pouvez me joindre à {email} à tout moment.", 'Envoyez la facture à {email}, merci.'],
    url: ['La documentation se trouve maintenant sur {url}.', 'Ouvrez {url} dans votre navigateur.'],
    ipv4: ['Le serveur {ipv4} ne répond plus.'],
    'credit-card': ['La carte {credit-card} a été débitée deux fois.'],
    ssn: ['Son numéro de sécurité sociale américain est {ssn}.'],
    'phone-number': ['Appelez-moi au {phone-number} après six heures.', 'Mon numéro de téléphone est le {phone-number}.'],
    date: ['La réunion a été déplacée au {date}.'],
    age: ['Le patient a {age} ans.'],
    mixed: ['{person-name} a écrit depuis {email} le {date}.'],
    distractor: ['Nous avons pris le train de Lyon à Marseille en mars.', 'Passez à la version 4.2.0 avant vendredi.', 'Renault et Danone ont publié leurs résultats en mai.'],
  },
  es: {
    'person-name': ['Ayer {person-name} firmó el contrato.', 'Por favor, envíe esto a {person-name} antes del mediodía.', 'El informe fue escrito por {person-name}.'],
    email: ['Puede escribirme a {email} cuando quiera.', 'Envíe la factura a {email}, por favor.'],
    url: ['La documentación está ahora en {url}.', 'Abra {url} en su navegador.'],
    ipv4: ['El servidor {ipv4} dejó de responder.'],
    'credit-card': ['La tarjeta {credit-card} se cobró dos veces.'],
    ssn: ['Su número de seguro social estadounidense es {ssn}.'],
    'phone-number': ['Llámeme al {phone-number} después de las seis.', 'Mi número de teléfono es {phone-number}.'],
    date: ['La reunión se movió al {date}.'],
    age: ['El paciente tiene {age} años.'],
    mixed: ['{person-name} escribió desde {email} el {date}.'],
    distractor: ['Viajamos de Madrid a Sevilla en marzo.', 'Actualice a la versión 7.1.3 antes del viernes.', 'Telefónica y Repsol publicaron resultados en mayo.'],
  },
};

const langs = Object.keys(templates);
const kinds = Object.keys(templates.en);
const lines = [];
for (let i = 0; i < 1000; i++) {
  const lang = langs[i % langs.length];
  const f = fakers[lang];
  const kind = kinds[Math.floor(i / langs.length) % kinds.length];
  const template = pick(f, templates[lang][kind]);
  let text = '';
  const spans = [];
  for (const part of template.split(/(\{[a-z0-9-]+\})/)) {
    const m = /^\{([a-z0-9-]+)\}$/.exec(part);
    if (!m) {
      text += part;
      continue;
    }
    const v = value[m[1]](f, lang);
    const start = Buffer.byteLength(text);
    text += v;
    spans.push({ type: m[1], start, end: Buffer.byteLength(text) });
  }
  lines.push(JSON.stringify({ lang, text, spans }));
}
process.stdout.write(lines.join('\n') + '\n');
